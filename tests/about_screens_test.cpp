// The About sequence as a user sees it, in a real X server with a window manager: Splash
// maximized without caption, the picture centred on it at every size, Form1 over it after
// the timer, its controls, caption, texts and links, the ways to close it, modality over the
// host's windows, and the host's timer ticks and nested calls while the windows are open.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "about_fixture.h"
#include "quvchecksum/QUVChecksum.h"
#include "twips.h"

// Last: Xlib's macros (None, Bool) must not reach the test framework's headers.
#include <gdk/gdkx.h>

namespace quvtest {
namespace {

using quv::about::CentredPicturePosition;
using quv::about::PixelPoint;
using quv::about::TwipsToPixels;

constexpr char kTitle[] = "QUV Checksum 2.7.0";
constexpr std::uint32_t kForever = 600000;  // a splash time no test waits for

void ShowAbout(std::vector<std::string>& events) {
  quv::QUVChecksum control;
  control.About();
  events.push_back("About returned");
}

PixelPoint PicturePosition(GtkWindow* splash) {
  const GdkRectangle at = Placement(Find(splash, "Picture1"), GTK_WIDGET(splash));
  return {at.x, at.y};
}

bool WindowManagerMaximizes(GtkWindow* window) {
  GdkScreen* screen = gtk_window_get_screen(window);
  return !GDK_IS_X11_SCREEN(screen) ||
         gdk_x11_screen_supports_net_wm_hint(
             screen, gdk_atom_intern_static_string("_NET_WM_STATE_MAXIMIZED_VERT"));
}

GdkRectangle MonitorArea(GtkWindow* window) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(
      gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window)),
                                        gtk_widget_get_window(GTK_WIDGET(window))),
      &area);
  return area;
}

Rgb TextColour(GtkWidget* widget) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GdkRGBA colour{};
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
  return ToRgb(colour);
}

// The theme's colour of text in windows (Adwaita names it), focused or not.
Rgb ThemeWindowTextColour(GtkWidget* widget) {
  GdkRGBA colour{};
  EXPECT_TRUE(gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), "theme_fg_color",
                                             &colour));
  return ToRgb(colour);
}

TEST_F(AboutScreensTest, SplashIsMaximizedWithoutCaptionModalAndInTheTextColour) {
  SetSplashDelay(kForever);
  WhenShown("Splash", [&](GtkWindow* splash) {
    EXPECT_STREQ(gtk_window_get_title(splash), "");
    EXPECT_FALSE(gtk_window_get_decorated(splash));
    EXPECT_TRUE(gtk_window_get_modal(splash));
    const GdkRectangle monitor = MonitorArea(splash);
    if (WindowManagerMaximizes(splash)) {
      EXPECT_TRUE(PumpUntil([&] { return gtk_window_is_maximized(splash) != FALSE; }));
    }
    // Maximized, or covering its monitor where no window manager maximizes.
    EXPECT_TRUE(PumpUntil([&] {
      const GdkRectangle frame = Frame(splash);
      return frame.width >= monitor.width - 64 && frame.height >= monitor.height - 64;
    })) << "Splash covers "
        << Frame(splash).width << " x " << Frame(splash).height;

    // Picture1: the 800 x 600 colour picture, at the centre that the twip rule gives.
    GdkPixbuf* picture = gtk_image_get_pixbuf(Find<GtkImage>(splash, "Picture1"));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(picture), 800);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), 600);
    bool coloured = false;
    for (int y = 0; y < 600 && !coloured; y += 7) {
      for (int x = 0; x < 800 && !coloured; x += 7) {
        const Rgb pixel = PixelAt(picture, x, y);
        coloured = pixel.r != pixel.g || pixel.g != pixel.b;
      }
    }
    EXPECT_TRUE(coloured);
    EXPECT_TRUE(PumpUntil([&] {
      const GdkRectangle frame = Frame(splash);
      return PicturePosition(splash) == CentredPicturePosition(frame.width, frame.height, 800, 600);
    }));

    // On the screen: the theme's text colour around the picture, the picture inside.
    PumpFor(300);
    GdkPixbuf* screen = ScreenShot();
    const GdkRectangle frame = Frame(splash);
    const PixelPoint at = PicturePosition(splash);
    EXPECT_EQ(PixelAt(screen, frame.x + 2, frame.y + 2), ThemeWindowTextColour(GTK_WIDGET(splash)));
    EXPECT_EQ(PixelAt(screen, frame.x + at.x + 400, frame.y + at.y + 300),
              PixelAt(picture, 400, 300));
    g_object_unref(screen);
    gtk_window_close(splash);
  });
  ShowAbout(events);
  EXPECT_EQ(events, (std::vector<std::string>{"Splash shown", "Splash closed", "About returned"}));
}

TEST_F(AboutScreensTest, SplashCentresThePictureAgainOnEveryResize) {
  struct Case {
    int width, height;
    PixelPoint expected;
  };
  // clang-format off
  const Case cases[] = {
      {1000, 700, {100, 50}},
      {801, 601, {1, 1}},     // 15 twips left over: 8 twips, one pixel
      {803, 603, {1, 1}},     // 45 twips left over: 22 twips, still one pixel
      {805, 605, {3, 3}},     // 75 twips left over: 38 twips, three pixels
      {1000, 500, {100, 0}},  // lower than the picture
      {700, 650, {0, 25}},    // narrower than the picture
      {640, 480, {0, 0}},     // smaller both ways: cut off at the right and at the bottom
  };
  // clang-format on
  SetSplashDelay(kForever);
  WhenShown("Splash", [&](GtkWindow* splash) {
    gtk_window_unmaximize(splash);
    PumpUntil([&] { return !gtk_window_is_maximized(splash); });
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
      gtk_window_resize(splash, c.width, c.height);
      EXPECT_TRUE(PumpUntil([&] {
        const GdkRectangle frame = Frame(splash);
        return frame.width == c.width && frame.height == c.height;
      })) << "the window is "
          << Frame(splash).width << " x " << Frame(splash).height;
      EXPECT_TRUE(PumpUntil([&] { return PicturePosition(splash) == c.expected; }))
          << "the picture is at " << PicturePosition(splash).x << ", " << PicturePosition(splash).y;
      const GdkRectangle picture = Placement(Find(splash, "Picture1"), GTK_WIDGET(splash));
      EXPECT_EQ(picture.width, 800);  // cut off, never scaled
      EXPECT_EQ(picture.height, 600);
    }
    gtk_window_close(splash);
  });
  ShowAbout(events);
}

TEST_F(AboutScreensTest, Form1ComesOverSplashAndExitClosesBoth) {
  WhenShown("Form1", [&](GtkWindow* form) {
    auto* splash = Find<GtkWindow>(gtk_window_get_transient_for(form), "Splash");
    ASSERT_NE(splash, nullptr) << "Form1 belongs to Splash";
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(splash)));
    EXPECT_STREQ(gtk_window_get_title(form), kTitle);
    EXPECT_TRUE(gtk_window_get_modal(form));
    EXPECT_FALSE(gtk_window_get_resizable(form));
    EXPECT_TRUE(gtk_window_get_decorated(form));
    EXPECT_EQ(gtk_window_get_type_hint(form), GDK_WINDOW_TYPE_HINT_DIALOG);

    // A border, a title and a close button; no minimize and no maximize.
    const MotifHints hints = ReadMotifHints(form);
    constexpr unsigned long kFunctionsAndDecorations = 1 | 2;
    constexpr unsigned long kMove = 4, kClose = 32, kBorder = 2, kTitleBar = 8, kMenu = 16;
    EXPECT_EQ(hints.flags, kFunctionsAndDecorations);
    EXPECT_EQ(hints.functions, kMove | kClose);
    EXPECT_EQ(hints.decorations, kBorder | kTitleBar | kMenu);

    // The About icon: our 32 x 32 picture.
    GdkPixbuf* icon = gtk_window_get_icon(form);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);

    // Client area 4845 x 4185 twips, the window centred on the screen.
    GtkWidget* client = gtk_bin_get_child(GTK_BIN(form));
    EXPECT_EQ(gtk_widget_get_allocated_width(client), 323);
    EXPECT_EQ(gtk_widget_get_allocated_height(client), 279);
    // Centred: GTK centres the client area, the window manager then adds its frame.
    const GdkRectangle monitor = MonitorArea(form);
    EXPECT_TRUE(PumpUntil([&] {
      const GdkRectangle frame = Frame(form);
      const int slackX = frame.width - 323 + 1, slackY = frame.height - 279 + 1;
      return std::abs(2 * frame.x + frame.width - (2 * monitor.x + monitor.width)) <= slackX &&
             std::abs(2 * frame.y + frame.height - (2 * monitor.y + monitor.height)) <= slackY;
    })) << "Form1 is at "
        << Frame(form).x << ", " << Frame(form).y << " size " << Frame(form).width << " x "
        << Frame(form).height;

    gtk_button_clicked(Find<GtkButton>(form, "Command1"));
  });
  ShowAbout(events);
  EXPECT_EQ(events, (std::vector<std::string>{"Splash shown", "Form1 shown", "Form1 closed",
                                              "Splash closed", "About returned"}));
}

TEST_F(AboutScreensTest, Form1ControlsSitAtTheirTwipPositionsInTheirFonts) {
  struct Control {
    const char* name;
    int left, top, width, height;  // twips
    const char* text;
    double points;
    bool underlined;
  };
  const Control controls[] = {
      {"Label1", 480, 240, 3855, 375, "QUV Software", 14.25, false},
      {"Label2", 1320, 720, 3015, 255, "https://www.quvsoftware.example/", 8.25, true},
      {"Label4", 1320, 960, 3255, 255, "support@quvsoftware.example", 8.25, true},
      {"Text1", 480, 1680, 3855, 1335, nullptr, 8.25, false},
      {"Command1", 3000, 3480, 1335, 375, "Exit", 8.25, false},
      {"Label6", 480, 3650, 2295, 255, "QUV Software 2003-2026", 8.25, false},
  };
  WhenShown("Form1", [&](GtkWindow* form) {
    GtkWidget* client = gtk_bin_get_child(GTK_BIN(form));
    for (const Control& c : controls) {
      SCOPED_TRACE(c.name);
      GtkWidget* control = Find(form, c.name);
      ASSERT_NE(control, nullptr);
      const GdkRectangle at = Placement(control, client);
      EXPECT_EQ(at.x, TwipsToPixels(c.left));
      EXPECT_EQ(at.y, TwipsToPixels(c.top));
      EXPECT_EQ(at.width, TwipsToPixels(c.width));
      EXPECT_EQ(at.height, TwipsToPixels(c.height));

      // The text's widget: the label inside a link or a button, the text view inside Text1.
      GtkWidget* shown = control;
      if (GTK_IS_BIN(shown)) shown = gtk_bin_get_child(GTK_BIN(shown));
      if (c.text != nullptr) {
        ASSERT_TRUE(GTK_IS_LABEL(shown));
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(shown)), c.text);
        // All of the text is shown, not cut off with an ellipsis.
        EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(shown))));
      }
      // The face that is really drawn: Liberation Sans, Debian's stand-in for Arial.
      PangoContext* pango = gtk_widget_get_pango_context(shown);
      const PangoFontDescription* asked = pango_context_get_font_description(pango);
      EXPECT_EQ(pango_font_description_get_size(asked), static_cast<int>(c.points * PANGO_SCALE));
      PangoFont* font = pango_context_load_font(pango, asked);
      ASSERT_NE(font, nullptr);
      PangoFontDescription* drawn = pango_font_describe(font);
      EXPECT_STREQ(pango_font_description_get_family(drawn), "Liberation Sans");
      pango_font_description_free(drawn);
      g_object_unref(font);

      if (GTK_IS_LABEL(shown)) {
        bool underlined = false;
        if (PangoAttrList* attributes =
                pango_layout_get_attributes(gtk_label_get_layout(GTK_LABEL(shown)))) {
          PangoAttrIterator* it = pango_attr_list_get_iterator(attributes);
          const PangoAttribute* underline = pango_attr_iterator_get(it, PANGO_ATTR_UNDERLINE);
          underlined =
              underline != nullptr &&
              reinterpret_cast<const PangoAttrInt*>(underline)->value != PANGO_UNDERLINE_NONE;
          pango_attr_iterator_destroy(it);
        }
        EXPECT_EQ(underlined, c.underlined);
      }
    }

    // Label1: centred in its box, in a colour of its own rather than the text colour.
    GtkLabel* label1 = Find<GtkLabel>(form, "Label1");
    int offsetX = 0, offsetY = 0;
    gtk_label_get_layout_offsets(label1, &offsetX, &offsetY);
    PangoRectangle ink{}, logical{};
    pango_layout_get_pixel_extents(gtk_label_get_layout(label1), &ink, &logical);
    GtkAllocation box{};
    gtk_widget_get_allocation(GTK_WIDGET(label1), &box);
    EXPECT_NEAR(offsetX + logical.x + logical.width / 2.0, box.x + box.width / 2.0, 1.0);
    EXPECT_NE(TextColour(GTK_WIDGET(label1)), TextColour(Find(form, "Label6")));

    gtk_button_clicked(Find<GtkButton>(form, "Command1"));
  });
  ShowAbout(events);
  EXPECT_EQ(Count("Form1 shown"), 1);
}

TEST_F(AboutScreensTest, Text1HoldsTheSixLinesAndTakesEdits) {
  const std::string expected =
      "ActiveX OCX to compute very fast the checksum of \r\n"
      "strings or files using Adler32 , CRC32 , MD5 , SHA-1 \r\n"
      "and SHA-256 , the code is optimized for new AMD \r\n"
      "and Intel processors and the checksum code is \r\n"
      "loaded dynamically in the same address space of the \r\n"
      "application using the control \r\n";
  ASSERT_EQ(expected.size(), 290u);
  WhenShown("Form1", [&](GtkWindow* form) {
    GtkWidget* box = Find(form, "Text1");
    ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(box));
    GtkTextView* view = GTK_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(box)));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    GtkTextIter start{}, end{};
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    EXPECT_EQ(std::string(text), expected);
    g_free(text);
    // CR LF ends a line once: six lines and the empty one after the last break.
    EXPECT_EQ(gtk_text_buffer_get_line_count(buffer), 7);
    // No lock: typing goes into the text, as into any text box.
    EXPECT_TRUE(gtk_text_view_get_editable(view));
    EXPECT_TRUE(gtk_text_view_get_cursor_visible(view));
    gtk_text_buffer_place_cursor(buffer, &start);
    g_signal_emit_by_name(view, "insert-at-cursor", "typed ");
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* edited = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    EXPECT_EQ(std::string(edited), "typed " + expected);
    g_free(edited);
    gtk_window_close(form);
  });
  ShowAbout(events);
}

TEST_F(AboutScreensTest, TheCloseButtonClosesForm1AndThenSplash) {
  WhenShown("Form1", [&](GtkWindow* form) {
    gtk_window_close(form);  // what the window manager's close button sends
  });
  ShowAbout(events);
  EXPECT_EQ(events, (std::vector<std::string>{"Splash shown", "Form1 shown", "Form1 closed",
                                              "Splash closed", "About returned"}));
}

TEST_F(AboutScreensTest, ClicksOnTheLinksOpenTheWebPageAndANewMail) {
  WhenShown("Form1", [&](GtkWindow* form) {
    ClickWithPointer(Find(form, "Label2"));
    EXPECT_TRUE(PumpUntil([&] { return launchedUris.size() == 1; }));
    ClickWithPointer(Find(form, "Label4"));
    EXPECT_TRUE(PumpUntil([&] { return launchedUris.size() == 2; }));
    ClickWithPointer(Find(form, "Label4"), GDK_BUTTON_SECONDARY);  // only the left button
    ClickWithPointer(Find(form, "Label6"));                        // not a link
    PumpFor(300);
    EXPECT_EQ(events, (std::vector<std::string>{"Splash shown", "Form1 shown"}));
    gtk_button_clicked(Find<GtkButton>(form, "Command1"));
  });
  ShowAbout(events);
  EXPECT_EQ(launchedUris, (std::vector<std::string>{"https://www.quvsoftware.example/",
                                                    "mailto:support@quvsoftware.example"}));
}

// The desktop here has no browser and no mail program: the click goes to GIO and fails.
class AboutWithoutUriHandlersTest : public AboutScreensTest {
 protected:
  AboutWithoutUriHandlersTest() {
    char pattern[] = "/tmp/quv-about-xdg-XXXXXX";
    folder_ = mkdtemp(pattern);
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
      setenv(name, folder_.c_str(), 1);
    }
    unsetenv("GIO_USE_PORTALS");
  }
  ~AboutWithoutUriHandlersTest() override { std::filesystem::remove_all(folder_); }

 private:
  std::string folder_;
};

TEST_F(AboutWithoutUriHandlersTest, ALinkThatCannotBeOpenedChangesNothing) {
  UseDesktopUriHandler();
  WhenShown("Form1", [&](GtkWindow* form) {
    ClickWithPointer(Find(form, "Label2"));
    ClickWithPointer(Find(form, "Label4"));
    PumpFor(500);
    GList* toplevels = gtk_window_list_toplevels();
    int visible = 0;
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      visible += gtk_widget_get_visible(GTK_WIDGET(item->data)) ? 1 : 0;
    }
    g_list_free(toplevels);
    EXPECT_EQ(visible, 2) << "no message and no other window";
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(form)));
    gtk_button_clicked(Find<GtkButton>(form, "Command1"));
  });
  ShowAbout(events);
  EXPECT_EQ(events, (std::vector<std::string>{"Splash shown", "Form1 shown", "Form1 closed",
                                              "Splash closed", "About returned"}));
}

TEST_F(AboutScreensTest, Form1ComesTwoSecondsAfterSplashLoads) {
  SetSplashDelay(0);  // the real timer
  gint64 called = 0, splashShown = 0, formShown = 0;
  WhenShown("Splash", [&](GtkWindow*) { splashShown = g_get_monotonic_time(); });
  WhenShown("Form1", [&](GtkWindow* form) {
    formShown = g_get_monotonic_time();
    gtk_window_close(form);
  });
  called = g_get_monotonic_time();
  ShowAbout(events);
  ASSERT_EQ(Count("Form1 shown"), 1);
  EXPECT_LT(splashShown, formShown);
  // The timer starts when Splash loads, just after the call; it never fires early. The upper
  // bound only tells 2 seconds from 20.
  EXPECT_GE(formShown - called, 2000 * 1000);
  EXPECT_LT(formShown - called, 10000 * 1000);
}

TEST_F(AboutScreensTest, HostWindowsTakeNoInputWhileTheScreensAreOpen) {
  GtkWidget* host = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* button = gtk_button_new_with_label("Host");
  gtk_container_add(GTK_CONTAINER(host), button);
  int clicks = 0;
  g_signal_connect(button, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer count) { ++*static_cast<int*>(count); }),
                   &clicks);
  gtk_widget_show_all(host);
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(host) != FALSE; }));

  // A press and release on the host's button, delivered as GTK delivers input.
  auto pressHostButton = [&] {
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window =
          GDK_WINDOW(g_object_ref(gtk_button_get_event_window(GTK_BUTTON(button))));
      event->button.send_event = TRUE;
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = 5;
      event->button.y = 5;
      event->button.button = GDK_BUTTON_PRIMARY;
      GdkDevice* pointer =
          gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(host)));
      gdk_event_set_device(event, pointer);
      gdk_event_set_source_device(event, pointer);
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
  };
  WhenShown("Form1", [&](GtkWindow* form) {
    pressHostButton();
    PumpFor(100);
    EXPECT_EQ(clicks, 0) << "the host's window took a click while Form1 was open";
    gtk_button_clicked(Find<GtkButton>(form, "Command1"));
  });
  ShowAbout(events);
  pressHostButton();
  EXPECT_EQ(clicks, 1) << "the same click reaches the host once the screens have closed";
  gtk_widget_destroy(host);
}

// Records the control's events; the first one raised while the About screens are open calls
// About again, as a host's handler may.
class NestingHost : public quv::QUVChecksumEvents {
 public:
  NestingHost(quv::QUVChecksum& control, std::vector<std::string>& events)
      : control_(control), events_(events) {}
  void Progress(std::int32_t& value) override {
    events_.push_back("Progress " + std::to_string(value));
    if (screensOpen && !nested_) {
      nested_ = true;
      control_.About();  // returns at once: the open sequence goes on
      events_.push_back("nested About returned");
    }
  }
  void Finished(std::string&) override { events_.push_back("Finished"); }
  void ErrorCode(std::int32_t& number, std::string& text) override {
    events_.push_back("ErrorCode " + std::to_string(number) + " " + text);
  }
  bool screensOpen = false;

 private:
  quv::QUVChecksum& control_;
  std::vector<std::string>& events_;
  bool nested_ = false;
};

TEST_F(AboutScreensTest, ControlTimerTicksAndANestedAboutWhileTheScreensAreOpen) {
  // The engine is deployed under a runtime folder of the test's own.
  char pattern[] = "/tmp/quv-about-run-XXXXXX";
  const std::string runtime = mkdtemp(pattern);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // A job that runs until the test ends its input; its end reaches the host through the
  // control's 100 ms timer.
  const std::string fifo = runtime + "/input";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int writer = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);

  quv::QUVChecksum control;
  NestingHost host(control, events);
  control.Advise(host);
  control.NewCheckSumFile("crc32", fifo);
  events.clear();

  SetSplashDelay(1000);
  WhenShown("Splash", [&](GtkWindow*) {
    host.screensOpen = true;
    close(writer);  // the job ends; the next tick reports it
    writer = -1;
  });
  WhenShown("Form1", [&](GtkWindow* form) {
    EXPECT_TRUE(PumpUntil([&] { return Count("Finished") == 1; }));
    gtk_button_clicked(Find<GtkButton>(form, "Command1"));
  });
  control.About();
  host.screensOpen = false;
  events.push_back("About returned");

  EXPECT_EQ(Count("Splash shown"), 1) << "the nested About opened no second Splash";
  EXPECT_EQ(Count("Form1 shown"), 1);
  const std::vector<std::string> run = events;
  const auto at = [&](const std::string& event) {
    return std::find(run.begin(), run.end(), event) - run.begin();
  };
  EXPECT_LT(at("Splash shown"), at("Progress 100"));
  EXPECT_EQ(at("nested About returned"), at("Progress 100") + 1);
  EXPECT_LT(at("nested About returned"), at("Finished"));
  EXPECT_LT(at("Finished"), at("Form1 closed"));
  EXPECT_EQ(run.back(), "About returned") << ::testing::PrintToString(run);

  // The next About loads both windows anew.
  events.clear();
  WhenShown("Splash", [](GtkWindow*) {});
  WhenShown("Form1",
            [&](GtkWindow* form) { gtk_button_clicked(Find<GtkButton>(form, "Command1")); });
  control.About();
  EXPECT_EQ(events, (std::vector<std::string>{"Splash shown", "Form1 shown", "Form1 closed",
                                              "Splash closed"}));
  if (writer >= 0) close(writer);
  std::filesystem::remove_all(runtime);
}

TEST_F(AboutScreensTest, ScreenshotOfForm1OverSplash) {
  WhenShown("Form1", [&](GtkWindow* form) {
    PumpFor(500);  // both windows drawn
    GdkPixbuf* screen = ScreenShot();
    ASSERT_NE(screen, nullptr);
    std::filesystem::create_directories(QUV_ABOUT_ARTEFACT_DIR);
    const std::string path = std::string(QUV_ABOUT_ARTEFACT_DIR) + "/form1_over_splash.png";
    EXPECT_TRUE(gdk_pixbuf_save(screen, path.c_str(), "png", nullptr, nullptr));
    std::printf("screenshot: %s\n", path.c_str());

    GtkWindow* splash = gtk_window_get_transient_for(form);
    const GdkRectangle splashFrame = Frame(splash);
    const GdkRectangle formFrame = Frame(form);
    const PixelPoint picture = PicturePosition(splash);
    GdkPixbuf* source = gtk_image_get_pixbuf(Find<GtkImage>(splash, "Picture1"));
    // Splash's background (still the focused text colour while Form1 has the focus), its
    // picture beside Form1, and Form1's own face over the picture.
    EXPECT_EQ(PixelAt(screen, splashFrame.x + 1, splashFrame.y + 1),
              ThemeWindowTextColour(GTK_WIDGET(splash)));
    EXPECT_EQ(PixelAt(screen, splashFrame.x + picture.x + 20, splashFrame.y + picture.y + 20),
              PixelAt(source, 20, 20));
    int clientX = 0, clientY = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(form)), &clientX, &clientY);
    const int insideX = clientX + 5, insideY = clientY + 270;  // Form1's face, no control there
    EXPECT_GT(insideX, formFrame.x);
    EXPECT_NE(
        PixelAt(screen, insideX, insideY),
        PixelAt(source, insideX - splashFrame.x - picture.x, insideY - splashFrame.y - picture.y));
    g_object_unref(screen);
    gtk_button_clicked(Find<GtkButton>(form, "Command1"));
  });
  ShowAbout(events);
}

}  // namespace
}  // namespace quvtest
