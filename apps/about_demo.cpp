// quvchecksum-about-demo [--message TEXT]
//
// Shows what a host's user sees when the host calls the control's About method: the splash
// picture, maximized, and after two seconds the About dialog over it. Close the dialog
// (Exit or its close button) and the program ends. With --message it shows the control's
// message box with TEXT instead.
//
// Needs a display: run it on a desktop, or under `xvfb-run`. Without one, About shows nothing
// and the message box becomes the line "quvchecksum: TEXT" on standard error.

#include <quvchecksum/MessageBox.h>
#include <quvchecksum/QUVChecksum.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const bool hasDisplay = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY");
  if (argc == 3 && std::strcmp(argv[1], "--message") == 0) {
    quv::ShowMessageBox(argv[2]);
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--message TEXT]\n", argv[0]);
    return 1;  // as quvchecksum and coreutils' commands end on bad usage
  }
  if (!hasDisplay)
    std::fprintf(stderr, "No display (DISPLAY or WAYLAND_DISPLAY): nothing to show.\n");

  quv::QUVChecksum control;
  std::printf("%s: About...\n", control.ControlName().c_str());
  std::fflush(stdout);
  control.About();
  std::printf("About returned.\n");
  return 0;
}
