// The demo window under a real X server (Xvfb): its buttons drive the control as a user
// would, the bar follows the job, Pause holds it, Resume lets it go on, Cancel ends it, and
// the log shows every event with its arguments. Screenshots are kept in
// QUV_DEMO_ARTEFACT_DIR for a person to look at.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "demo_window.h"

namespace quvdemo {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMd5 = 4;  // in kAlgorithmNames
constexpr std::size_t kSha256 = 2;

// Runs the default main context (the control's ticks, GTK's drawing) for `ms`.
void Pump(int ms) {
  const gint64 end = g_get_monotonic_time() + ms * 1000;
  while (g_get_monotonic_time() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
}

// Runs it until `done` holds; false after `seconds`.
bool PumpUntil(const std::function<bool()>& done, int seconds = 60) {
  const gint64 end = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

bool Sensitive(GtkButton* button) {
  return gtk_widget_get_sensitive(GTK_WIDGET(button));
}

std::string Describe(const LogRow& row) {
  return row.name + (row.arguments.empty() ? "" : " " + row.arguments);
}

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quvchecksum-demo-" + std::to_string(::getpid()));
    fs::create_directories(folder_ / "runtime");
    fs::permissions(folder_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
  }
  void TearDown() override {
    demo_.reset();
    Pump(50);
    fs::remove_all(folder_);
  }

  void Open(const std::string& file) {
    demo_ = std::make_unique<DemoWindow>(file);
    gtk_widget_show_all(demo_->window());
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(demo_->window()); }, 10));
    Pump(100);
  }

  const DemoWindow::Widgets& W() { return demo_->widgets(); }
  double Fraction() { return gtk_progress_bar_get_fraction(W().progress); }
  std::string Result() { return gtk_entry_get_text(W().result); }
  const std::vector<LogRow>& Log() { return demo_->log().rows(); }

  // The rows of the log from `from` on, as "Name arguments".
  std::vector<std::string> LogFrom(std::size_t from) {
    std::vector<std::string> rows;
    for (std::size_t i = from; i < Log().size(); ++i) rows.push_back(Describe(Log()[i]));
    return rows;
  }

  // What the X server shows of the window.
  void Screenshot(const std::string& name) {
    Pump(150);  // let GTK draw what changed
    GdkWindow* window = gtk_widget_get_window(demo_->window());
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                 gdk_window_get_height(window));
    ASSERT_NE(shot, nullptr);
    fs::create_directories(QUV_DEMO_ARTEFACT_DIR);
    const std::string path = std::string(QUV_DEMO_ARTEFACT_DIR) + "/" + name;
    GError* error = nullptr;
    EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr)) << path;
    if (error != nullptr) g_error_free(error);
    g_object_unref(shot);
  }

  fs::path folder_;
  std::unique_ptr<DemoWindow> demo_;
};

TEST_F(DemoTest, AJobMovesPausesResumesAndIsCancelled) {
  const fs::path big = folder_ / "big.bin";
  std::ofstream(big).close();
  fs::resize_file(big, 512u << 20);  // sparse: a few hundred MiB that cost no disk
  Open(big.string());
  gtk_toggle_button_set_active(W().algorithms[kMd5], TRUE);
  ASSERT_TRUE(Sensitive(W().start));
  ASSERT_FALSE(Sensitive(W().pause));
  ASSERT_FALSE(Sensitive(W().cancel));

  gtk_button_clicked(W().start);
  ASSERT_GE(Log().size(), 2u);
  EXPECT_EQ(Describe(Log()[0]),
            "NewCheckSumFile CheckSelection = \"md5\", InputFile = \"" + big.string() + "\"");
  EXPECT_EQ(Describe(Log()[1]), "Progress Value = 0");
  EXPECT_FALSE(Sensitive(W().start));
  EXPECT_TRUE(Sensitive(W().pause));
  EXPECT_FALSE(Sensitive(W().resume));

  // The bar moves with the Progress events.
  ASSERT_TRUE(PumpUntil([&] { return Fraction() >= 0.03; })) << "the bar never moved";
  ASSERT_LT(Fraction(), 0.9) << "the job ran too fast to be paused";

  gtk_button_clicked(W().pause);
  EXPECT_FALSE(Sensitive(W().pause));
  EXPECT_TRUE(Sensitive(W().resume));
  Pump(300);  // a tick that was already on its way
  const double paused = Fraction();
  const std::size_t rows = Log().size();
  Pump(700);  // seven ticks: the job stands still, so no Progress
  EXPECT_EQ(Fraction(), paused);
  EXPECT_EQ(Log().size(), rows) << LogFrom(rows).front();
  EXPECT_TRUE(demo_->JobRunning());
  Screenshot("demo_paused.png");

  gtk_button_clicked(W().resume);
  EXPECT_TRUE(Sensitive(W().pause));
  ASSERT_TRUE(PumpUntil([&] { return Fraction() > paused; })) << "the job did not go on";

  const std::size_t cancelAt = Log().size();
  gtk_button_clicked(W().cancel);
  ASSERT_TRUE(PumpUntil([&] { return !demo_->JobRunning(); })) << "the job never ended";
  const std::vector<std::string> end = LogFrom(cancelAt);
  ASSERT_GE(end.size(), 4u);
  EXPECT_EQ(end.front(), "CancelExecution");
  // A tick may still report a percentage between the cancel and the end.
  const std::vector<std::string> last(end.end() - 3, end.end());
  EXPECT_EQ(last, (std::vector<std::string>{
                      "ErrorCode ErrorNumber = 9, ErrorDescription = \"User abort\"",
                      "Progress Value = 100", "Finished CheckSumString = \"\""}));
  EXPECT_EQ(Result(), "");
  // The control closes a cancelled job with Progress 100 too: the bar stays where the job
  // stood, and says that it was cancelled.
  int before = -1;
  for (const LogRow& row : Log()) {
    if (row.name == "ErrorCode") break;
    if (row.name != "Progress") continue;
    before = std::stoi(row.arguments.substr(row.arguments.find('=') + 1));
  }
  EXPECT_DOUBLE_EQ(Fraction(), before / 100.0);
  EXPECT_LT(Fraction(), 1.0);
  EXPECT_EQ(std::string(gtk_progress_bar_get_text(W().progress)),
            "Cancelled at " + std::to_string(before) + " %");
  EXPECT_TRUE(Sensitive(W().start));
  EXPECT_FALSE(Sensitive(W().pause));
  EXPECT_FALSE(Sensitive(W().resume));
  EXPECT_FALSE(Sensitive(W().cancel));

  // Every percentage of the job, in order: the bar never went back.
  int previous = -1;
  for (const LogRow& row : Log()) {
    if (row.name != "Progress") continue;
    const int value = std::stoi(row.arguments.substr(row.arguments.find('=') + 1));
    EXPECT_GE(value, previous) << row.arguments;
    previous = value;
  }
  Screenshot("demo_cancelled.png");
}

TEST_F(DemoTest, ComputeAFinishedJobAndARefusal) {
  const fs::path small = folder_ / "abc.txt";
  std::ofstream(small) << "abc";
  Open(small.string());

  gtk_toggle_button_set_active(W().algorithms[kSha256], TRUE);
  gtk_entry_set_text(W().text, "abc");
  gtk_button_clicked(W().compute);
  EXPECT_EQ(Result(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].kind, LogKind::kCall);
  EXPECT_EQ(Describe(Log()[0]),
            "SHA256String TheString = \"abc\", Length = 3  ->  "
            "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"");

  gtk_toggle_button_set_active(W().algorithms[kMd5], TRUE);
  gtk_button_clicked(W().start);
  ASSERT_TRUE(PumpUntil([&] { return !demo_->JobRunning(); }));
  EXPECT_EQ(Result(), "900150983cd24fb0d6963f7d28e17f72");
  Screenshot("demo_finished.png");
  EXPECT_EQ(LogFrom(1),
            (std::vector<std::string>{
                "NewCheckSumFile CheckSelection = \"md5\", InputFile = \"" + small.string() + "\"",
                "Progress Value = 0", "Progress Value = 100",
                "Finished CheckSumString = \"900150983cd24fb0d6963f7d28e17f72\""}));

  // No file: the control refuses before the call returns.
  const std::size_t refusedAt = Log().size();
  gtk_entry_set_text(W().file, "");
  gtk_button_clicked(W().start);
  EXPECT_FALSE(demo_->JobRunning());
  EXPECT_TRUE(Sensitive(W().start));
  EXPECT_EQ(LogFrom(refusedAt + 1),
            (std::vector<std::string>{
                "Progress Value = 0",
                "ErrorCode ErrorNumber = 3, ErrorDescription = \"The input file is empty \"",
                "Finished CheckSumString = \"\""}));
  EXPECT_NE(std::string(gtk_label_get_text(W().status)).find("The input file is empty"),
            std::string::npos);
  Screenshot("demo_refused.png");
}

}  // namespace
}  // namespace quvdemo

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
