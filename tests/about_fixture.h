#pragma once
// The About screens in a real X server. The test is the host: it calls the control library
// as any host does, and reaches the module's windows through GTK in the same process and
// through the module's test hooks (a shorter splash time, a stand-in URI launcher, a call
// whenever the display maps one of the module's windows).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quvchecksum_about.h"

namespace quvtest {

bool DisplayNamed();

// Runs the default main context until `done` holds; false when `timeoutMs` passed first.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);
void PumpFor(int ms);

// The widget named `name` below `root` (internal children included), or null.
GtkWidget* FindWidget(GtkWidget* root, const char* name);
template <typename T = GtkWidget>
T* Find(GtkWindow* window, const char* name) {
  return reinterpret_cast<T*>(FindWidget(GTK_WIDGET(window), name));
}

// `widget`'s position relative to `ancestor`, and its allocated size.
GdkRectangle Placement(GtkWidget* widget, GtkWidget* ancestor);
// The window's outer rectangle on the screen, frame included.
GdkRectangle Frame(GtkWindow* window);

struct Rgb {
  int r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& colour);
Rgb ToRgb(const GdkRGBA& colour);
Rgb PixelAt(GdkPixbuf* picture, int x, int y);
// What the screen shows now, as the user sees it; the caller unrefs it.
GdkPixbuf* ScreenShot();

// A click with the real pointer (XTest): the X server moves the pointer to the middle of
// `widget` and presses and releases `button`, so GTK sees it as it sees a user's click.
void ClickWithPointer(GtkWidget* widget, guint button = GDK_BUTTON_PRIMARY);

// The Motif hints that window managers read: which functions and decorations a window
// asks for (flags 1: functions given, 2: decorations given).
struct MotifHints {
  unsigned long flags = 0, functions = 0, decorations = 0;
};
MotifHints ReadMotifHints(GtkWindow* window);

// Closes every window of the module that is still open.
void CloseModuleWindows();

class AboutScreensTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  using Action = std::function<void(GtkWindow*)>;
  // Runs `action` whenever the display maps the module's window `name` ("Splash", "Form1",
  // "MessageBox"). The module's loop is running then, so the action may click and pump.
  void WhenShown(const std::string& name, Action action);
  void SetSplashDelay(std::uint32_t ms);
  // Clicks on the links then reach the desktop's own URI handler.
  void UseDesktopUriHandler();

  // The module's windows as they were shown and closed ("Splash shown", "Form1 closed"),
  // with the notes the test adds, in order.
  std::vector<std::string> events;
  std::vector<std::string> launchedUris;
  int Count(const std::string& event) const;

  const QuvAboutModule* module = nullptr;

 private:
  static void OnWindowShown(const char* name, void* window, void* self);
  static void OnLaunchUri(const char* uri, void* self);
  static void OnWindowDestroyed(GtkWidget* window, gpointer self);
  void InstallHooks();

  QuvAboutTestHooks hooks_{};
  std::map<std::string, Action> actions_;
  guint watchdog_ = 0;
};

}  // namespace quvtest
