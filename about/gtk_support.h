#pragma once
// Small pieces the About windows share: twip placement, style sheets, pictures from the
// module's resources, the test hooks and the desktop's URI handler.

#include <gtk/gtk.h>

#include <string>

#include "quvchecksum_about.h"

namespace quv::about {

// A control's rectangle on its form, in twips: left, top, width, height.
struct TwipRect {
  int left;
  int top;
  int width;
  int height;
};

// Puts `child` on `fixed` at `rect`, turned into whole pixels.
void PutAt(GtkFixed* fixed, GtkWidget* child, const TwipRect& rect);

// Adds `css` to the style of `widget` alone (inherited properties reach its children).
void AddStyle(GtkWidget* widget, const std::string& css);

// A picture compiled into the module; aborts if it is missing, which a build cannot produce.
GdkPixbuf* LoadPicture(const char* resourcePath);

// The owner of the next modal window: the modal window that holds the input, else the window
// of this process that has the focus; null when there is neither.
GtkWindow* ActiveWindow();

// The hooks that tests install; all fields zero otherwise.
const QuvAboutTestHooks& TestHooks();
void SetTestHooks(const QuvAboutTestHooks* hooks);

// Tells the test hook, if any, when the display has mapped `window`.
void ReportWhenMapped(GtkWidget* window);

// Asks the desktop to open `uri` (a web page, or a new mail for "mailto:"); a failure is
// ignored and shows nothing.
void OpenUri(GtkWidget* owner, const std::string& uri);

}  // namespace quv::about
