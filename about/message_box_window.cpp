// The control's message box: the text and a single OK button, modal, with no title of its
// own (the desktop shows the program's name, as for any untitled dialog).

#include <gtk/gtk.h>

#include "about_windows.h"
#include "gtk_support.h"

namespace quv::about {

void ShowMessageBoxWindow(const char* text) {
  // The control's texts are byte strings; GTK shows UTF-8 only.
  gchar* shown = g_utf8_make_valid(text, -1);
  GtkWindow* owner = ActiveWindow();
  GtkWidget* box = gtk_message_dialog_new(
      owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", shown);
  g_free(shown);
  gtk_widget_set_name(box, "MessageBox");
  UseCloseButtonOnly(box);
  if (owner == nullptr) gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  ReportWhenMapped(box);

  // Held across the run: closing the owner destroys the box while the run still uses it.
  g_object_ref(box);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  g_object_unref(box);
}

}  // namespace quv::about
