#pragma once
// The About screens and the modal message box live in a GTK 3 module (about/) that the
// control library loads with dlopen on first need, so that the library itself links no GTK
// and headless hosts never load it.
//
// The module comes in a package of its own (QUV_ABOUT_PACKAGE), which a host's machine may
// lack. Called on the control's thread. Both Show calls are modal: they return when the
// windows have been closed.

#include <string>

namespace quv::about {

// Empty when the module is where the library looks for it (beside itself, or where
// QUVCHECKSUM_ABOUT_MODULE names); otherwise the message for the user, naming the package to
// install. Looks at the file only: never loads it.
std::string MissingModuleMessage();

// Shows Splash, then Form1 over it, and returns when both have closed. False, having shown
// nothing, when there is no display or the module cannot be loaded.
bool ShowAbout();

// Shows `text` with a single OK button; false, having shown nothing, when there is no
// display or the module cannot be loaded (the caller then falls back to standard error).
bool ShowMessageBoxWindow(const std::string& text);

}  // namespace quv::about
