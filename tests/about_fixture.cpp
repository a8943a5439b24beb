/*
 * Implements the helpers the About-screen tests share: pumping GLib's default main context against
 * a deadline, finding widgets by name, reading geometry, colours and screen pixels, clicking
 * through XTest, and reading a window's Motif hints. AboutScreensTest::SetUp must succeed before
 * anything else, since it opens GTK on an X display, takes the module's entry table from the same
 * loaded file the library uses, and installs hooks that point back at the fixture. From then on
 * the module reports each window it shows to OnWindowShown, which records the event, watches for
 * the window's destruction and runs the action registered for that name. TearDown stops the
 * watchdog and takes the hooks back.
 */
#include "about_fixture.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "quvchecksum/MessageBox.h"

// Last: Xlib's macros (None, Bool) must not reach the test framework's headers.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace quvtest {
namespace {

// Once this many seconds pass, the watchdog closes the module's windows and adds a failure; it
// keeps firing at that interval for as long as the test lasts.
constexpr int kWatchdogSeconds = 30;

// Only these three names count, so CloseModuleWindows leaves alone any other toplevel window the
// test opened.
bool IsModuleWindow(GtkWidget* window) {
  const std::string name = gtk_widget_get_name(window);
  return name == "Splash" || name == "Form1" || name == "MessageBox";
}

void CollectWidget(GtkWidget* widget, gpointer data) {
  auto* found = static_cast<std::vector<GtkWidget*>*>(data);
  found->push_back(widget);
}

}  // namespace

bool DisplayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// The deadline is in microseconds, so the default 5000 ms adds 5,000,000. `done` is checked before
// any iteration, so a condition that already holds returns true without pumping.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const gint64 deadline = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
  // Wakes the blocking iteration often enough to see the deadline.
  const guint wake = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool holds = done();
  while (!holds && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    holds = done();
  }
  // The 5 ms wake source is removed here so it does not outlive the call and keep waking the loop.
  g_source_remove(wake);
  return holds;
}

void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

// A depth-first search that tests the root itself first and returns the first match in that order.
GtkWidget* FindWidget(GtkWidget* root, const char* name) {
  if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  std::vector<GtkWidget*> children;
  // forall, unlike foreach, also visits internal children such as a dialog's built-in parts.
  gtk_container_forall(GTK_CONTAINER(root), CollectWidget, &children);
  for (GtkWidget* child : children) {
    if (GtkWidget* found = FindWidget(child, name)) return found;
  }
  return nullptr;
}

GdkRectangle Placement(GtkWidget* widget, GtkWidget* ancestor) {
  GdkRectangle placement{};
  gtk_widget_translate_coordinates(widget, ancestor, 0, 0, &placement.x, &placement.y);
  placement.width = gtk_widget_get_allocated_width(widget);
  placement.height = gtk_widget_get_allocated_height(widget);
  return placement;
}

GdkRectangle Frame(GtkWindow* window) {
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window)), &frame);
  return frame;
}

std::ostream& operator<<(std::ostream& out, const Rgb& colour) {
  return out << "rgb(" << colour.r << "," << colour.g << "," << colour.b << ")";
}

Rgb ToRgb(const GdkRGBA& colour) {
  // Rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
  auto channel = [](double value) { return static_cast<int>(value * 255.0 + 0.5); };
  return {channel(colour.red), channel(colour.green), channel(colour.blue)};
}

// No bounds check, so x and y must lie inside the picture. Only the first three channels are read,
// and any alpha is ignored. With a rowstride of 3200 and 4 channels, (10, 2) reads at offset 6400
// + 40 = 6440.
Rgb PixelAt(GdkPixbuf* picture, int x, int y) {
  const guchar* pixel = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) +
                        x * gdk_pixbuf_get_n_channels(picture);
  return {pixel[0], pixel[1], pixel[2]};
}

GdkPixbuf* ScreenShot() {
  GdkWindow* root = gdk_get_default_root_window();
  // The sync makes the X server handle pending drawing before the root window is captured.
  gdk_display_sync(gdk_window_get_display(root));
  return gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                    gdk_window_get_height(root));
}

void ClickWithPointer(GtkWidget* widget, guint button) {
  GtkAllocation allocation{};
  gtk_widget_get_allocation(widget, &allocation);
  // The middle of the allocation, e.g. (50, 15) for a 100 x 30 widget. It is then moved into
  // toplevel coordinates and offset by the toplevel's screen origin.
  int x = allocation.width / 2, y = allocation.height / 2;
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  gtk_widget_translate_coordinates(widget, toplevel, x, y, &x, &y);
  int originX = 0, originY = 0;
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &originX, &originY);
  Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(widget));
  XTestFakeMotionEvent(display, -1, originX + x, originY + y, CurrentTime);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  // The flush sends the fake events at once, but GTK sees them only when the caller pumps the
  // loop.
  XFlush(display);
}

MotifHints ReadMotifHints(GtkWindow* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  Display* display = GDK_WINDOW_XDISPLAY(gdkWindow);
  const Atom hintsAtom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  MotifHints hints;
  // Reads at most 5 longs. When the property is missing, is not 32-bit or has fewer than 3 items,
  // every field stays zero.
  if (XGetWindowProperty(display, GDK_WINDOW_XID(gdkWindow), hintsAtom, 0, 5, False, hintsAtom,
                         &type, &format, &count, &after, &data) == Success &&
      format == 32 && count >= 3) {
    // For format 32, Xlib hands back each item as a C long, whatever long's width is.
    const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32: longs
    hints = {values[0], values[1], values[2]};
  }
  if (data != nullptr) XFree(data);
  return hints;
}

void CloseModuleWindows() {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (IsModuleWindow(GTK_WIDGET(item->data))) gtk_window_close(GTK_WINDOW(item->data));
  }
  g_list_free(toplevels);
}

void AboutScreensTest::SetUp() {
  // ./test.sh provides a display and wants these tests run, not skipped.
  const char* required = std::getenv("QUVCHECKSUM_TEST_DISPLAY_REQUIRED");
  // With the variable set to "1", a missing or unusable display fails the test instead of skipping
  // it.
  const bool mustRun = required != nullptr && std::string(required) == "1";
  if (!DisplayNamed()) {
    if (mustRun) FAIL() << "no display, though one is required";
    GTEST_SKIP() << "no display (DISPLAY or WAYLAND_DISPLAY); ./test.sh runs these under Xvfb";
  }
  // No accessibility bus and no settings daemon in a test's X server.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // The library must find the module next to itself, as in a host.
  unsetenv("QUVCHECKSUM_ABOUT_MODULE");
  // GTK keeps the process locale only if this runs before its first initialisation; once a display
  // is open, the call is skipped.
  if (gdk_display_get_default() == nullptr) gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) {
    if (mustRun) FAIL() << "the display cannot be opened";
    GTEST_SKIP() << "the display cannot be opened";
  }
  // Window properties and the pointer are driven through the X server.
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    if (mustRun) FAIL() << "not an X display";
    GTEST_SKIP() << "not an X display";
  }

  // The same file the library loads, so the same loaded module.
  void* handle = dlopen(QUV_ABOUT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  const auto entry = reinterpret_cast<QuvAboutModuleEntry>(dlsym(handle, QUV_ABOUT_MODULE_ENTRY));
  ASSERT_NE(entry, nullptr);
  // Because it comes from the same file the library loads, hooks installed through this table
  // reach the module that About runs.
  module = entry();
  hooks_.splash_delay_ms = 100;
  hooks_.launch_uri = &OnLaunchUri;
  hooks_.window_shown = &OnWindowShown;
  hooks_.user_data = this;
  InstallHooks();
  // Clears any message-box handler an earlier test left behind.
  quv::SetMessageBoxHandler({});

  // A test that fails while the windows are open must not hang the run.
  watchdog_ = g_timeout_add_seconds(
      kWatchdogSeconds,
      [](gpointer) -> gboolean {
        ADD_FAILURE() << "the About windows were still open after " << kWatchdogSeconds << " s";
        CloseModuleWindows();
        return G_SOURCE_CONTINUE;
      },
      nullptr);
}

// The hooks point at this fixture, so they are removed before it is destroyed.
void AboutScreensTest::TearDown() {
  if (watchdog_ != 0) g_source_remove(watchdog_);
  if (module != nullptr) module->set_test_hooks(nullptr);
}

// A second action for the same name replaces the first.
void AboutScreensTest::WhenShown(const std::string& name, Action action) {
  actions_[name] = std::move(action);
}

void AboutScreensTest::SetSplashDelay(std::uint32_t ms) {
  // Each change is installed again so the module takes it up.
  hooks_.splash_delay_ms = ms;
  InstallHooks();
}

void AboutScreensTest::UseDesktopUriHandler() {
  hooks_.launch_uri = nullptr;
  InstallHooks();
}

int AboutScreensTest::Count(const std::string& event) const {
  return static_cast<int>(std::count(events.begin(), events.end(), event));
}

void AboutScreensTest::InstallHooks() {
  module->set_test_hooks(&hooks_);
}

void AboutScreensTest::OnWindowShown(const char* name, void* window, void* self) {
  auto* test = static_cast<AboutScreensTest*>(self);
  test->events.push_back(std::string(name) + " shown");
  // The destroy handler is connected only once per window, marked by object data, so a window
  // shown twice still records one close.
  if (g_object_get_data(G_OBJECT(window), "quv-test-watched") == nullptr) {
    g_object_set_data(G_OBJECT(window), "quv-test-watched", test);
    g_signal_connect(window, "destroy", G_CALLBACK(OnWindowDestroyed), test);
  }
  const auto action = test->actions_.find(name);
  if (action == test->actions_.end()) return;
  action->second(GTK_WINDOW(window));
  // A fatal assertion only leaves the action. Closing the windows lets the module's loop end now
  // instead of waiting for the watchdog.
  if (::testing::Test::HasFatalFailure()) CloseModuleWindows();
}

void AboutScreensTest::OnLaunchUri(const char* uri, void* self) {
  static_cast<AboutScreensTest*>(self)->launchedUris.emplace_back(uri);
}

void AboutScreensTest::OnWindowDestroyed(GtkWidget* window, gpointer self) {
  static_cast<AboutScreensTest*>(self)->events.push_back(std::string(gtk_widget_get_name(window)) +
                                                         " closed");
}

}  // namespace quvtest
