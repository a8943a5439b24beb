// Splash: a maximized window without caption or controls, painted in the theme's text colour,
// with the picture centred on it. Its timer shows Form1 once; Form1 closing unloads Splash.

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "about_windows.h"
#include "gtk_support.h"
#include "twips.h"

namespace quv::about {
namespace {

constexpr char kPictureResource[] = "/quvchecksum/about/Splash/Picture1.jpg";
constexpr TwipRect kDesignClientArea{165, 165, 11880, 8880};
constexpr int kPictureDesignLeft = 1440;
constexpr int kPictureDesignTop = 1800;
constexpr int kPictureWidth = 800;  // the picture's size, should it fail to decode
constexpr int kPictureHeight = 600;
constexpr guint kTimerIntervalMs = 2000;

// One open About sequence. Lives on the stack of ShowAboutSequence, which runs the loop until
// Splash has been destroyed; every signal handler and the timer are gone by then.
struct Sequence {
  GMainLoop* loop = nullptr;
  GtkWidget* splash = nullptr;
  GtkWidget* clientArea = nullptr;
  GtkWidget* picture = nullptr;
  GtkWidget* form1 = nullptr;
  guint timer = 0;
  guint unloadSplash = 0;
  bool form1Shown = false;
};

bool sequenceOpen = false;

// The rule uses the window's outer size, border included, which the frame extents give once
// the window exists on the display.
void OuterSize(GtkWidget* splash, int& width, int& height) {
  GdkWindow* window = gtk_widget_get_window(splash);
  if (window != nullptr) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(window, &frame);
    width = frame.width;
    height = frame.height;
  } else {
    gtk_window_get_size(GTK_WINDOW(splash), &width, &height);
  }
}

void CentrePicture(Sequence& sequence) {
  int windowWidth = 0, windowHeight = 0;
  OuterSize(sequence.splash, windowWidth, windowHeight);
  int pictureWidth = 0, pictureHeight = 0;
  gtk_widget_get_size_request(sequence.picture, &pictureWidth, &pictureHeight);
  const PixelPoint position =
      CentredPicturePosition(windowWidth, windowHeight, pictureWidth, pictureHeight);
  int x = 0, y = 0;
  gtk_container_child_get(GTK_CONTAINER(sequence.clientArea), sequence.picture, "x", &x, "y", &y,
                          nullptr);
  if (x != position.x || y != position.y) {
    gtk_layout_move(GTK_LAYOUT(sequence.clientArea), sequence.picture, position.x, position.y);
  }
}

// Resize: every new size of the window, from the window manager (maximizing, the user) or
// from the first allocation when no window manager is there to configure the window.
gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  CentrePicture(*static_cast<Sequence*>(data));
  return FALSE;
}

void OnSizeAllocate(GtkWidget*, GdkRectangle*, gpointer data) {
  CentrePicture(*static_cast<Sequence*>(data));
}

// The theme's colour of text in windows, as a window with the focus shows it: Splash keeps
// it while Form1 has the focus, as a system colour does.
GdkRGBA WindowTextColour(GtkWidget* window) {
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  gtk_style_context_save(style);
  gtk_style_context_set_state(style, GTK_STATE_FLAG_NORMAL);
  GdkRGBA colour{};
  gtk_style_context_get_color(style, GTK_STATE_FLAG_NORMAL, &colour);
  gtk_style_context_restore(style);
  return colour;
}

gboolean OnDrawBackground(GtkWidget* clientArea, cairo_t* cr, gpointer) {
  const GdkRGBA textColour = WindowTextColour(gtk_widget_get_toplevel(clientArea));
  gdk_cairo_set_source_rgba(cr, &textColour);
  cairo_paint(cr);
  return FALSE;  // the picture is drawn over it
}

gboolean OnUnloadSplash(gpointer data) {
  auto& sequence = *static_cast<Sequence*>(data);
  sequence.unloadSplash = 0;
  if (sequence.splash != nullptr) gtk_widget_destroy(sequence.splash);
  return G_SOURCE_REMOVE;
}

// Splash unloads once Form1 is gone for good, not from inside Form1's own destruction.
void OnForm1Destroyed(GtkWidget*, gpointer data) {
  auto& sequence = *static_cast<Sequence*>(data);
  sequence.form1 = nullptr;
  if (sequence.splash != nullptr && sequence.unloadSplash == 0) {
    sequence.unloadSplash = g_idle_add_full(G_PRIORITY_HIGH, OnUnloadSplash, data, nullptr);
  }
}

void OnSplashDestroyed(GtkWidget*, gpointer data) {
  auto& sequence = *static_cast<Sequence*>(data);
  for (guint* source : {&sequence.timer, &sequence.unloadSplash}) {
    if (*source != 0) g_source_remove(*source);
    *source = 0;
  }
  sequence.splash = nullptr;
  g_main_loop_quit(sequence.loop);
}

gboolean OnTimer(gpointer data) {
  auto& sequence = *static_cast<Sequence*>(data);
  sequence.timer = 0;
  if (sequence.form1Shown) return G_SOURCE_REMOVE;
  sequence.form1Shown = true;
  try {
    sequence.form1 = LoadForm1(GTK_WINDOW(sequence.splash));
  } catch (...) {  // no exception may cross GLib's frames: end the sequence instead
    gtk_widget_destroy(sequence.splash);
    return G_SOURCE_REMOVE;
  }
  g_signal_connect(sequence.form1, "destroy", G_CALLBACK(OnForm1Destroyed), &sequence);
  ReportWhenMapped(sequence.form1);
  gtk_widget_show_all(sequence.form1);
  return G_SOURCE_REMOVE;
}

// Without a window manager nobody maximizes a window; the splash then covers its monitor
// itself, which is what maximized means there.
void CoverMonitorWithoutWindowManager(GtkWindow* splash) {
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(splash);
  if (!GDK_IS_X11_SCREEN(screen) ||
      gdk_x11_screen_supports_net_wm_hint(
          screen, gdk_atom_intern_static_string("_NET_WM_STATE_MAXIMIZED_VERT"))) {
    return;
  }
  GdkDisplay* display = gdk_screen_get_display(screen);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  gtk_window_move(splash, area.x, area.y);
  gtk_window_set_default_size(splash, area.width, area.height);
#else
  (void)splash;
#endif
}

void LoadSplash(Sequence& sequence) {
  sequence.splash = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(sequence.splash);
  gtk_widget_set_name(sequence.splash, "Splash");
  gtk_window_set_title(window, "");
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_modal(window, TRUE);
  if (GtkWindow* host = ActiveWindow()) gtk_window_set_transient_for(window, host);
  gtk_window_set_default_size(window, TwipsToPixels(kDesignClientArea.width),
                              TwipsToPixels(kDesignClientArea.height));
  gtk_window_maximize(window);
  CoverMonitorWithoutWindowManager(window);

  // A layout, not a fixed container: it asks for no size of its own, so a window smaller
  // than the picture cuts the picture off instead of growing.
  sequence.clientArea = gtk_layout_new(nullptr, nullptr);
  gtk_widget_set_name(sequence.clientArea, "SplashClientArea");
  g_signal_connect(sequence.clientArea, "draw", G_CALLBACK(OnDrawBackground), nullptr);
  gtk_container_add(GTK_CONTAINER(window), sequence.clientArea);

  // The picture box sizes itself to its picture.
  GdkPixbuf* picture = LoadPicture(kPictureResource, "jpeg");
  sequence.picture = gtk_image_new_from_pixbuf(picture);
  gtk_widget_set_size_request(sequence.picture,
                              picture != nullptr ? gdk_pixbuf_get_width(picture) : kPictureWidth,
                              picture != nullptr ? gdk_pixbuf_get_height(picture) : kPictureHeight);
  if (picture != nullptr) g_object_unref(picture);
  gtk_widget_set_name(sequence.picture, "Picture1");
  gtk_layout_put(GTK_LAYOUT(sequence.clientArea), sequence.picture,
                 TwipsToPixels(kPictureDesignLeft), TwipsToPixels(kPictureDesignTop));

  g_signal_connect(sequence.splash, "configure-event", G_CALLBACK(OnConfigure), &sequence);
  g_signal_connect_after(sequence.splash, "size-allocate", G_CALLBACK(OnSizeAllocate), &sequence);
  g_signal_connect(sequence.splash, "destroy", G_CALLBACK(OnSplashDestroyed), &sequence);
  ReportWhenMapped(sequence.splash);
}

}  // namespace

void ShowAboutSequence() {
  if (sequenceOpen) return;
  sequenceOpen = true;

  Sequence sequence;
  sequence.loop = g_main_loop_new(nullptr, FALSE);
  LoadSplash(sequence);
  const guint delay =
      TestHooks().splash_delay_ms != 0 ? TestHooks().splash_delay_ms : kTimerIntervalMs;
  sequence.timer = g_timeout_add(delay, OnTimer, &sequence);
  gtk_widget_show_all(sequence.splash);

  // Sources of the host on the same context (its timers, its other windows' redraws) go on
  // being dispatched while Splash and Form1 are open; the modal grab keeps input away from
  // the host's windows.
  g_main_loop_run(sequence.loop);
  g_main_loop_unref(sequence.loop);
  sequenceOpen = false;
}

}  // namespace quv::about
