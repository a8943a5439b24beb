// name_clash_host HOST_MODULE OTHER_MODULE
//
// A host that loaded a module of its own under /proc/self/fd/K names before it uses the
// control (for the first several free K, whose descriptors it then closed, as hosts do), so
// that whatever descriptor the engine gets, its number has been such a name; and that loads
// another module under a /proc/self/fd name once the engine runs. Exit status: 0 the engine
// answered right both times and the host's modules stayed its own; 1 a wrong answer (the
// host's module taken for the engine); 2 the engine could not be had; 3 the host's later
// module was the engine; 4 the host could not load its modules.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "quvchecksum/ComponentError.h"
#include "quvchecksum/MessageBox.h"
#include "zip_class.h"

namespace {

constexpr int kNames = 16;

void* LoadByDescriptorName(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  void* module = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  return module;
}

bool AnswersRight(quv::deployment::ZipClass& zip) {
  std::string command = "crc32string", text = "abc", result = std::string(300, ' ') + '\0';
  zip.CallWindow2(command, text, result, 3);
  if (result == "352441c2") return true;
  std::fprintf(stderr, "crc32string(\"abc\") gave '%s'\n", result.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 4;
  quv::SetMessageBoxHandler(
      [](const std::string& text) { std::fprintf(stderr, "message box: %s\n", text.c_str()); });

  // Opened all at once, so the names cover the lowest free numbers, then closed together.
  int fds[kNames];
  void* hostModule = nullptr;
  for (int& fd : fds) {
    fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 4;
    hostModule = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (hostModule == nullptr) return 4;
  }
  for (const int fd : fds) ::close(fd);
  void* const hostEntry = ::dlsym(hostModule, "interface1");

  quv::deployment::ZipClass zip;
  try {
    zip.Init(quv::deployment::kFalse);
  } catch (const quv::ComponentError& error) {
    std::fprintf(stderr, "error %d: %s\n", error.number(), error.description().c_str());
    return 2;
  }
  if (zip.IsLoaded() == quv::deployment::kFalse) return 2;
  if (reinterpret_cast<void*>(zip.EntryAddress) == hostEntry || !AnswersRight(zip)) return 1;

  void* const laterModule = LoadByDescriptorName(argv[2]);
  if (laterModule == nullptr) return 4;
  if (laterModule == zip.EngineModule ||
      ::dlsym(laterModule, "interface1") == reinterpret_cast<void*>(zip.EntryAddress)) {
    std::fprintf(stderr, "the host's module was handed the engine\n");
    return 3;
  }

  // A later deployment takes the engine again, not one of the host's modules.
  quv::deployment::ZipClass again;
  again.Init(quv::deployment::kFalse);
  if (again.IsLoaded() == quv::deployment::kFalse) return 2;
  if (again.EntryAddress != zip.EntryAddress || !AnswersRight(again)) return 1;
  again.Deinit();
  zip.Deinit();
  return 0;
}
