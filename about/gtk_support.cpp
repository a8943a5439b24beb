/*
 * Shared helpers for the About windows: twip rectangles become pixel sizes and positions on a
 * fixed container, style sheets are attached to single widgets, resource pictures are decoded with
 * a named format, and the owner of a new modal window is found from the current grab or the
 * focused toplevel. The test hooks live in one file-local copy that SetTestHooks overwrites and
 * TestHooks reads. OnMapEvent and OpenUri read that copy on every call, so hooks installed later
 * apply to windows mapped and links clicked from then on.
 */
#include "gtk_support.h"

#include "twips.h"

namespace quv::about {
namespace {

// Zero-initialised, so until a test installs hooks every pointer is null and the delay is zero,
// which keeps the normal behaviour.
QuvAboutTestHooks installedHooks{};

gboolean OnMapEvent(GtkWidget* window, GdkEvent*, gpointer) {
  const QuvAboutTestHooks& hooks = TestHooks();
  if (hooks.window_shown != nullptr) {
    // The name is the widget name each window was given, so a test can tell Splash, Form1 and the
    // message box apart. Returning FALSE lets any later handlers run.
    hooks.window_shown(gtk_widget_get_name(window), window, hooks.user_data);
  }
  return FALSE;
}

void OnRealizedWithCloseButtonOnly(GtkWidget* window, gpointer) {
  // Only after realize does the widget have a GdkWindow to take the hints, which is why this is
  // connected to "realize".
  GdkWindow* frame = gtk_widget_get_window(window);
  // Border, title and window menu only: the title bar gets no minimize or maximize button.
  gdk_window_set_decorations(
      frame, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
  // Move and close only: the window manager offers no resize, matching the non-resizable GTK
  // window.
  gdk_window_set_functions(frame, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
}

}  // namespace

void UseCloseButtonOnly(GtkWidget* window) {
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  g_signal_connect_after(window, "realize", G_CALLBACK(OnRealizedWithCloseButtonOnly), nullptr);
}

void PutAt(GtkFixed* fixed, GtkWidget* child, const TwipRect& rect) {
  // For example, Form1's Text1 is 3855 x 1335 twips, which becomes 257 x 89 pixels.
  gtk_widget_set_size_request(child, TwipsToPixels(rect.width), TwipsToPixels(rect.height));
  gtk_fixed_put(fixed, child, TwipsToPixels(rect.left), TwipsToPixels(rect.top));
}

void AddStyle(GtkWidget* widget, const std::string& css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  // Parse errors are not collected here. The provider is added at application priority, so its
  // rules win over the theme's.
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference, so this one can go.
  g_object_unref(provider);
}

GdkPixbuf* LoadPicture(const char* resourcePath, const char* format) {
  GError* error = nullptr;
  GdkPixbuf* picture = nullptr;
  // Each step runs only if the one before it succeeded, so `error` holds the first failure.
  GBytes* bytes = g_resources_lookup_data(resourcePath, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  GdkPixbufLoader* loader =
      bytes != nullptr ? gdk_pixbuf_loader_new_with_type(format, &error) : nullptr;
  if (loader != nullptr) {
    if (gdk_pixbuf_loader_write_bytes(loader, bytes, &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
      // The pixbuf belongs to the loader, which is released below; the extra reference is the one
      // the caller receives and must unref.
      picture = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    } else {
      // Closing even after a failed write releases the loader's state; the first error is kept.
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (bytes != nullptr) g_bytes_unref(bytes);
  if (picture == nullptr) {
    g_warning("quvchecksum-about: %s: %s", resourcePath, error != nullptr ? error->message : "");
  }
  g_clear_error(&error);
  return picture;
}

GtkWindow* ActiveWindow() {
  // A modal window takes all input: the next one goes over it.
  if (GtkWidget* grab = gtk_grab_get_current()) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(grab);
    if (GTK_IS_WINDOW(toplevel)) return GTK_WINDOW(toplevel);
  }
  GtkWindow* active = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    // The first visible toplevel that has the focus wins; a hidden window is skipped even if it
    // still reports active.
    if (gtk_window_is_active(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
      active = window;
      break;
    }
  }
  // Only the list is freed; the windows in it are not released here.
  g_list_free(toplevels);
  return active;
}

const QuvAboutTestHooks& TestHooks() {
  return installedHooks;
}

void SetTestHooks(const QuvAboutTestHooks* hooks) {
  // The struct is copied, so the caller's storage need not outlive the call; user_data is copied
  // as a pointer only.
  installedHooks = hooks != nullptr ? *hooks : QuvAboutTestHooks{};
}

void ReportWhenMapped(GtkWidget* window) {
  // After GTK's own handler, so that the hook may close the window at once.
  g_signal_connect_after(window, "map-event", G_CALLBACK(OnMapEvent), nullptr);
}

void OpenUri(GtkWidget* owner, const std::string& uri) {
  const QuvAboutTestHooks& hooks = TestHooks();
  // A test hook replaces the launch entirely: no launch context is created and the desktop is not
  // asked.
  if (hooks.launch_uri != nullptr) {
    hooks.launch_uri(uri.c_str(), hooks.user_data);
    return;
  }
  // The launch context carries the display and the time of the click, so that the desktop
  // can raise the browser or mail program it starts.
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(owner));
  // When called from a link's click handler, this is the time of that button release.
  gdk_app_launch_context_set_timestamp(context, gtk_get_current_event_time());
  GError* error = nullptr;
  // A failed launch is dropped silently; only the error is released.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), &error)) {
    g_clear_error(&error);
  }
  g_object_unref(context);
}

}  // namespace quv::about
