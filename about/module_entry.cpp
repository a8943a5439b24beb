// The module's only export: the entry table that the control library looks up after dlopen.

#include <gtk/gtk.h>

#include "about_windows.h"
#include "gtk_support.h"
#include "quvchecksum_about.h"

namespace quv::about {
namespace {

// GTK is initialised on the first call, from the control's thread. A host that uses GTK 3
// itself has done it already, and this is then a no-op; a library must not change the
// host's locale, so GTK is told to leave it alone.
bool DisplayOpened() {
  static bool firstCall = true;
  if (firstCall && gdk_display_get_default() == nullptr) gtk_disable_setlocale();
  firstCall = false;
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

// The table is a C boundary: no exception leaves it.
int ShowAbout() try {
  if (!DisplayOpened()) return 0;
  ShowAboutSequence();
  return 1;
} catch (...) {
  return 0;
}

int ShowMessageBox(const char* text) try {
  if (!DisplayOpened()) return 0;
  ShowMessageBoxWindow(text != nullptr ? text : "");
  return 1;
} catch (...) {
  return 0;
}

void InstallTestHooks(const QuvAboutTestHooks* hooks) {
  SetTestHooks(hooks);
}

constexpr QuvAboutModule kModule{QUV_ABOUT_MODULE_ABI, &ShowAbout, &ShowMessageBox,
                                 &InstallTestHooks};

}  // namespace
}  // namespace quv::about

extern "C" __attribute__((visibility("default"))) const QuvAboutModule* quv_about_module(void) {
  return &quv::about::kModule;
}
