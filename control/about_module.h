#pragma once
// The About screens and the modal message box live in a GTK 3 module (about/) that the
// control library loads with dlopen on first need, so that the library itself links no GTK
// and headless hosts never load it.
//
// Called on the control's thread. Both calls are modal: they return when the windows have
// been closed.

#include <string>

namespace quv::about {

// Shows Splash, then Form1 over it, and returns when both have closed. False, having shown
// nothing, when there is no display or the module cannot be loaded.
bool ShowAbout();

// Shows `text` with a single OK button; false, having shown nothing, when there is no
// display or the module cannot be loaded (the caller then falls back to standard error).
bool ShowMessageBoxWindow(const std::string& text);

}  // namespace quv::about
