// A stand-in for quvchecksum-about.so from another release: its entry table has another
// version, and every entry aborts the process if the loader calls it anyway.

#include <cstdlib>

#include "quvchecksum_about.h"

namespace {

int AbortingShowAbout() {
  std::abort();
}
int AbortingShowMessageBox(const char*) {
  std::abort();
}
void AbortingSetTestHooks(const QuvAboutTestHooks*) {
  std::abort();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const QuvAboutModule* quv_about_module(void) {
  static const QuvAboutModule table{QUV_ABOUT_MODULE_ABI + 1, &AbortingShowAbout,
                                    &AbortingShowMessageBox, &AbortingSetTestHooks};
  return &table;
}
