#pragma once
// The module's windows. Every function runs on the thread that uses GTK, after GTK has been
// initialised, and returns when its windows have closed.

#include <gtk/gtk.h>

namespace quv::about {

// Splash, maximized; 2000 ms after it loads, Form1 modally over it; when Form1 closes, Splash
// unloads and the call returns. A call made while a sequence is open (from a host's timer,
// say) returns at once and leaves the open one alone.
void ShowAboutSequence();

// Form1, loaded (caption set) but not yet shown: modal over `owner`, destroyed with it.
// Exit and the close button destroy it.
GtkWidget* LoadForm1(GtkWindow* owner);

// `text` with a single OK button, modal over the active window of the process.
void ShowMessageBoxWindow(const char* text);

}  // namespace quv::about
