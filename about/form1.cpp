// Form1, the About dialog: a fixed single-border window with only a close button, its
// controls at their twip positions on a fixed client area of 4845 x 4185 twips.

#include <gtk/gtk.h>

#include <string>

#include "about_texts.h"
#include "about_windows.h"
#include "gtk_support.h"
#include "twips.h"

namespace quv::about {
namespace {

constexpr char kIconResource[] = "/quvchecksum/about/Form1/Icon.png";
constexpr int kClientWidthTwips = 4845;
constexpr int kClientHeightTwips = 4185;

constexpr TwipRect kLabel1{480, 240, 3855, 375};
constexpr TwipRect kLabel2{1320, 720, 3015, 255};
constexpr TwipRect kLabel4{1320, 960, 3255, 255};
constexpr TwipRect kText1{480, 1680, 3855, 1335};
constexpr TwipRect kCommand1{3000, 3480, 1335, 375};
constexpr TwipRect kLabel6{480, 3650, 2295, 255};

// The dialog's faces are Arial and MS Sans Serif; Liberation Sans has Arial's metrics and
// stands in for both, with DejaVu Sans behind it.
constexpr char kFontFamily[] = "font-family: \"Liberation Sans\", \"DejaVu Sans\", sans-serif;";
const std::string kSmallFont = std::string(kFontFamily) + " font-size: 8.25pt;";
const std::string kTitleFont = std::string(kFontFamily) + " font-size: 14.25pt;";

constexpr char kUriKey[] = "quv-about-uri";

// GTK themes have no desktop colour. The accent the theme paints selections with is the
// closest: a strong colour of the desktop's own, readable on the dialog's background.
std::string DesktopColour(GtkWidget* form) {
  GdkRGBA colour{0.102, 0.373, 0.706, 1.0};
  gtk_style_context_lookup_color(gtk_widget_get_style_context(form), "theme_selected_bg_color",
                                 &colour);
  gchar* text = gdk_rgba_to_string(&colour);
  std::string css = text;
  g_free(text);
  return css;
}

// Labels keep to their box: one line, top-left, cut with an ellipsis if a font runs wider.
GtkWidget* NewLabel(const char* text, const std::string& css) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  AddStyle(label, "* { " + css + " }");
  return label;
}

gboolean OnLinkReleased(GtkWidget* link, GdkEventButton* event, gpointer) {
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  const auto* uri = static_cast<const char*>(g_object_get_data(G_OBJECT(link), kUriKey));
  OpenUri(link, uri);
  return TRUE;
}

void OnLinkRealized(GtkWidget* link, gpointer) {
  GdkCursor* hand = gdk_cursor_new_from_name(gtk_widget_get_display(link), "pointer");
  gdk_window_set_cursor(gtk_widget_get_window(link), hand);
  if (hand != nullptr) g_object_unref(hand);
}

// An underlined label that opens `uri` when clicked. The event box, named `name`, takes the
// clicks and gives the hand cursor; the label inside it shows the text.
GtkWidget* NewLink(const char* name, const char* text, const std::string& uri) {
  GtkWidget* link = gtk_event_box_new();
  gtk_widget_set_name(link, name);
  g_object_set_data_full(G_OBJECT(link), kUriKey, g_strdup(uri.c_str()), g_free);
  gtk_widget_add_events(link, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(link, "button-release-event", G_CALLBACK(OnLinkReleased), nullptr);
  g_signal_connect_after(link, "realize", G_CALLBACK(OnLinkRealized), nullptr);
  gtk_container_add(GTK_CONTAINER(link),
                    NewLabel(text, kSmallFont + " text-decoration-line: underline;"));
  return link;
}

// A text box without a lock: the user may edit the description (nothing keeps the edits).
GtkWidget* NewText1() {
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), TRUE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), TRUE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 2);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 2);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), kDescription, -1);
  AddStyle(view, "* { " + kSmallFont + " }");

  // A sunken box of fixed size, without scroll bars; the wheel and the keys still scroll.
  GtkWidget* box = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_name(box, "Text1");
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(box), GTK_POLICY_NEVER, GTK_POLICY_EXTERNAL);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(box), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(box), view);
  return box;
}

void OnExitClicked(GtkButton*, gpointer form) {
  gtk_widget_destroy(GTK_WIDGET(form));
}

// Load: the caption becomes the application title.
void OnLoad(GtkWindow* form) {
  gtk_window_set_title(form, kApplicationTitle);
}

}  // namespace

GtkWidget* LoadForm1(GtkWindow* owner) {
  GtkWidget* form = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(form);
  gtk_widget_set_name(form, "Form1");
  gtk_window_set_title(window, kDesignCaption);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_modal(window, TRUE);
  gtk_window_set_transient_for(window, owner);
  gtk_window_set_destroy_with_parent(window, TRUE);
  if (GdkPixbuf* icon = LoadPicture(kIconResource, "png")) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  UseCloseButtonOnly(form);

  GtkWidget* clientArea = gtk_fixed_new();
  gtk_widget_set_size_request(clientArea, TwipsToPixels(kClientWidthTwips),
                              TwipsToPixels(kClientHeightTwips));
  gtk_container_add(GTK_CONTAINER(form), clientArea);
  GtkFixed* fixed = GTK_FIXED(clientArea);

  GtkWidget* label1 = NewLabel(kMakerName, kTitleFont + " color: " + DesktopColour(form) + ";");
  gtk_widget_set_name(label1, "Label1");
  gtk_label_set_xalign(GTK_LABEL(label1), 0.5f);
  gtk_label_set_justify(GTK_LABEL(label1), GTK_JUSTIFY_CENTER);
  PutAt(fixed, label1, kLabel1);

  PutAt(fixed, NewLink("Label2", kMakerWebAddress, kMakerWebAddress), kLabel2);
  PutAt(fixed, NewLink("Label4", kSupportAddress, std::string(kMailScheme) + kSupportAddress),
        kLabel4);
  PutAt(fixed, NewText1(), kText1);

  GtkWidget* exit = gtk_button_new_with_label("Exit");
  gtk_widget_set_name(exit, "Command1");
  AddStyle(exit, "* { " + kSmallFont + " min-height: 0; min-width: 0; padding: 0 4px; }");
  g_signal_connect(exit, "clicked", G_CALLBACK(OnExitClicked), form);
  PutAt(fixed, exit, kCommand1);
  gtk_widget_grab_focus(exit);

  GtkWidget* label6 = NewLabel(kCopyrightLine, kSmallFont);
  gtk_widget_set_name(label6, "Label6");
  PutAt(fixed, label6, kLabel6);

  OnLoad(window);
  return form;
}

}  // namespace quv::about
