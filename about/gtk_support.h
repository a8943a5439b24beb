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

// Asks the window manager for a fixed single border with a title and a close button only:
// no minimize and no maximize (Motif hints, set when `window` is realized).
void UseCloseButtonOnly(GtkWidget* window);

// Adds `css` to the style of `widget` alone (inherited properties reach its children).
void AddStyle(GtkWidget* widget, const std::string& css);

// A picture compiled into the module, decoded as `format` ("jpeg", "png") rather than by
// content sniffing, which depends on the desktop's MIME database. Null, with a warning, if
// it cannot be decoded: the windows then show without it.
GdkPixbuf* LoadPicture(const char* resourcePath, const char* format);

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
