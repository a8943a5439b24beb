// The control's message box in a real X server: the text, a single OK button, no title of
// its own, modal; ShowMessageBox returns only when it has been closed, and nothing goes to
// standard error. A box raised while Form1 is open comes over it and leaves it open.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "about_fixture.h"
#include "quvchecksum/MessageBox.h"
#include "quvchecksum/QUVChecksum.h"

namespace quvtest {
namespace {

constexpr unsigned long kMoveAndClose = 4 | 32;  // Motif: MWM_FUNC_MOVE | MWM_FUNC_CLOSE

void CollectButtons(GtkWidget* widget, std::vector<GtkButton*>& buttons) {
  if (GTK_IS_BUTTON(widget) && gtk_widget_get_visible(widget)) {
    buttons.push_back(GTK_BUTTON(widget));
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr; child = child->next) {
    CollectButtons(GTK_WIDGET(child->data), buttons);
  }
  g_list_free(children);
}

std::string MessageText(GtkWindow* box) {
  gchar* text = nullptr;
  g_object_get(box, "text", &text, nullptr);
  std::string copy = text != nullptr ? text : "";
  g_free(text);
  return copy;
}

TEST_F(AboutScreensTest, MessageBoxShowsTheTextWithOneOkButtonAndReturnsWhenClosed) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"The engine could not be loaded", "The engine could not be loaded"},
      {"two\nlines", "two\nlines"},
      {"caf\xE9 latin-1", "caf\xEF\xBF\xBD latin-1"},  // not UTF-8: the byte becomes U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    events.clear();
    WhenShown("MessageBox", [&](GtkWindow* box) {
      EXPECT_EQ(MessageText(box), c.shown);
      const char* title = gtk_window_get_title(box);
      EXPECT_STREQ(title != nullptr ? title : "", "") << "no title of its own";
      EXPECT_TRUE(gtk_window_get_modal(box));
      EXPECT_EQ(ReadMotifHints(box).functions, kMoveAndClose) << "a close button only";
      GtkMessageType type{};
      g_object_get(box, "message-type", &type, nullptr);
      EXPECT_EQ(type, GTK_MESSAGE_OTHER);
      std::vector<GtkButton*> buttons;
      CollectButtons(GTK_WIDGET(box), buttons);
      ASSERT_EQ(buttons.size(), 1u);
      EXPECT_STREQ(gtk_button_get_label(buttons[0]), "_OK");
      PumpFor(100);
      EXPECT_EQ(events, std::vector<std::string>{"MessageBox shown"}) << "still open";
      gtk_button_clicked(buttons[0]);
    });
    ::testing::internal::CaptureStderr();
    quv::ShowMessageBox(c.text);
    events.push_back("returned");
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("quvchecksum:"), std::string::npos);
    EXPECT_EQ(events,
              (std::vector<std::string>{"MessageBox shown", "MessageBox closed", "returned"}));
  }
}

TEST_F(AboutScreensTest, MessageBoxClosedWithItsCloseButtonReturnsToo) {
  WhenShown("MessageBox", [&](GtkWindow* box) { gtk_window_close(box); });
  quv::ShowMessageBox("closed by the window manager");
  EXPECT_EQ(events, (std::vector<std::string>{"MessageBox shown", "MessageBox closed"}));
}

TEST_F(AboutScreensTest, MessageBoxWhileForm1IsOpenComesOverItAndLeavesItOpen) {
  WhenShown("Form1", [&](GtkWindow* form) {
    // As a host's timer would: a box raised while the About screens are open.
    quv::ShowMessageBox("from a timer tick");
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(form)));
    gtk_button_clicked(GTK_BUTTON(FindWidget(GTK_WIDGET(form), "Command1")));
  });
  WhenShown("MessageBox", [&](GtkWindow* box) {
    GtkWindow* owner = gtk_window_get_transient_for(box);
    ASSERT_NE(owner, nullptr);
    EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(owner)), "Form1");
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  });
  quv::QUVChecksum control;
  control.About();
  EXPECT_EQ(events,
            (std::vector<std::string>{"Splash shown", "Form1 shown", "MessageBox shown",
                                      "MessageBox closed", "Form1 closed", "Splash closed"}));
}

}  // namespace
}  // namespace quvtest
