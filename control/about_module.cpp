// Finds and loads quvchecksum-about.so, the GTK 3 module with the About screens and the
// message box window. The module is loaded once, on the first call that has a display to
// show on, and never unloaded: GTK cannot be unloaded from a process.

#include "about_module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "quvchecksum_about.h"

namespace quv::about {
namespace {

constexpr char kModuleFileName[] = "quvchecksum-about.so";
// Names the module to load instead of the one next to the library (tests, local builds).
// Ignored, as every setting from the environment, in a process with raised privileges.
constexpr char kModuleOverride[] = "QUVCHECKSUM_ABOUT_MODULE";

bool DebugEnabled() {
  const char* debug = ::secure_getenv("QUVSUM_DEBUG");
  return debug != nullptr && std::string(debug) == "1";
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// GTK 3 and GTK 4 cannot live in one process; a GTK 4 host gets the standard-error line.
bool Gtk4Loaded() {
  void* gtk4 = dlopen("libgtk-4.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (gtk4 == nullptr) return false;
  dlclose(gtk4);
  return true;
}

std::string ExecutablePath() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return {};
  path.resize(static_cast<size_t>(length));
  return path;
}

// The file this code was loaded from: libquvchecksum.so for hosts, the program itself when
// the control's objects are linked into it.
std::string OwnFilePath() {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&OwnFilePath), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return {};
  }
  if (map->l_name == nullptr || map->l_name[0] == '\0') return ExecutablePath();
  return map->l_name;
}

std::string ModulePath() {
  if (const char* path = ::secure_getenv(kModuleOverride); path != nullptr && path[0] != '\0') {
    return path;
  }
  const std::string own = OwnFilePath();
  const auto slash = own.rfind('/');
  if (slash == std::string::npos) return {};
  return own.substr(0, slash + 1) + kModuleFileName;
}

// The package that installs the module, named at build time.
#ifndef QUV_ABOUT_PACKAGE
#error "QUV_ABOUT_PACKAGE: the package of the About module"
#endif
constexpr char kModulePackage[] = QUV_ABOUT_PACKAGE;

const QuvAboutModule* LoadModule() {
  const std::string path = ModulePath();
  if (path.empty()) return nullptr;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (DebugEnabled()) std::fprintf(stderr, "quvchecksum: about module: %s\n", dlerror());
    return nullptr;
  }
  const auto entry = reinterpret_cast<QuvAboutModuleEntry>(dlsym(handle, QUV_ABOUT_MODULE_ENTRY));
  const QuvAboutModule* module = entry != nullptr ? entry() : nullptr;
  if (module == nullptr || module->abi != QUV_ABOUT_MODULE_ABI || module->show_about == nullptr ||
      module->show_message_box == nullptr) {
    if (DebugEnabled())
      std::fprintf(stderr, "quvchecksum: about module: %s unusable\n", path.c_str());
    return nullptr;  // left loaded: it may have started GLib machinery that cannot be undone
  }
  return module;
}

// Loaded once; a module that is missing or unusable stays so for the life of the process.
const QuvAboutModule* Module() {
  static std::once_flag once;
  static const QuvAboutModule* module = nullptr;
  std::call_once(once, [] { module = LoadModule(); });
  return module;
}

const QuvAboutModule* ModuleForDisplay() {
  if (!HasDisplay() || Gtk4Loaded()) return nullptr;
  return Module();
}

}  // namespace

std::string MissingModuleMessage() {
  const std::string path = ModulePath();
  struct stat status{};
  // Only a module that is not there: one that cannot be read or loaded is another fault,
  // which QUVSUM_DEBUG=1 explains.
  if (path.empty() || ::stat(path.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
    return {};
  }
  return std::string("The About screens are not installed: install the package ") +
         kModulePackage;
}

bool ShowAbout() {
  const QuvAboutModule* module = ModuleForDisplay();
  return module != nullptr && module->show_about() != 0;
}

bool ShowMessageBoxWindow(const std::string& text) {
  const QuvAboutModule* module = ModuleForDisplay();
  return module != nullptr && module->show_message_box(text.c_str()) != 0;
}

}  // namespace quv::about
