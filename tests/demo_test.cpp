// The demo window under a real X server (Xvfb): its buttons drive the control as a user
// would, the bar follows the job, Pause holds it, Resume lets it go on, Cancel ends it, and
// the log shows every event with its arguments, whole and under a heading each. A file that
// cannot be read is told with the system's reason; the window has an icon and a valid menu
// entry. Screenshots are kept in QUV_DEMO_ARTEFACT_DIR for a person to look at.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
  std::string BarText() {
    const char* text = gtk_progress_bar_get_text(W().progress);
    return text != nullptr ? text : "";
  }
  std::string Status() { return gtk_label_get_text(W().status); }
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

  // Compute computes while the window waits: the bar's label of the cancelled job goes.
  gtk_button_clicked(W().compute);
  EXPECT_EQ(BarText(), "");
  EXPECT_EQ(Fraction(), 0.0);
}

TEST_F(DemoTest, ComputeAFinishedJobAndARefusal) {
  const fs::path small = folder_ / "abc.txt";
  std::ofstream(small) << "abc";
  Open(small.string());

  gtk_toggle_button_set_active(W().algorithms[kSha256], TRUE);
  gtk_entry_set_text(W().text, "abc");
  EXPECT_EQ(BarText(), "0 %");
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
  // Compute after the job: the bar said where the job ended, and says nothing for Compute.
  EXPECT_EQ(BarText(), "100 %");
  EXPECT_EQ(Fraction(), 1.0);
  gtk_button_clicked(W().compute);
  EXPECT_EQ(Result(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(BarText(), "");
  EXPECT_EQ(Fraction(), 0.0);
  EXPECT_EQ(Status(), "MD5String: done");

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
  EXPECT_EQ(Status(), "Error 3: The input file is empty ");  // no file: no system's reason
  Screenshot("demo_refused.png");
}

TEST_F(DemoTest, AFileThatCannotBeReadIsToldWithTheSystemsReason) {
  const fs::path folder = folder_ / "a folder";
  fs::create_directories(folder);
  const fs::path plain = folder_ / "plain.txt";
  std::ofstream(plain) << "abc";
  const fs::path locked = folder_ / "locked.txt";
  std::ofstream(locked) << "abc";
  fs::permissions(locked, fs::perms::none);
  const std::string invalid = "Error 5: The input file or path is invalid: ";
  struct Case {
    std::string file;
    std::string status;
  };
  std::vector<Case> cases = {
      {(folder_ / "missing.txt").string(), invalid + std::strerror(ENOENT)},
      {folder.string(), invalid + std::strerror(EISDIR)},
      {(plain / "below").string(), invalid + std::strerror(ENOTDIR)},
  };
  if (::geteuid() != 0) cases.push_back({locked.string(), invalid + std::strerror(EACCES)});
  Open("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    gtk_entry_set_text(W().file, c.file.c_str());
    gtk_button_clicked(W().start);
    ASSERT_TRUE(PumpUntil([&] { return !demo_->JobRunning(); }));
    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(Result(), "");
  }
  // The same file readable again: the reason was the file's, and the job finishes.
  gtk_entry_set_text(W().file, plain.c_str());
  gtk_button_clicked(W().start);
  ASSERT_TRUE(PumpUntil([&] { return !demo_->JobRunning(); }));
  EXPECT_EQ(Status(), "Finished");
  gtk_entry_set_text(W().file, (folder_ / "missing.txt").c_str());
  gtk_button_clicked(W().start);
  ASSERT_TRUE(PumpUntil([&] { return !demo_->JobRunning(); }));
  Screenshot("demo_missing_file.png");
}

// What the log's column shows for each row: its renderer's text, and the row's tooltip as
// plain text.
struct ShownRow {
  std::string arguments;
  std::string tooltip;
  int height;
};

std::vector<ShownRow> ShownRows(GtkTreeView* view, GtkTreeViewColumn* column) {
  std::vector<ShownRow> rows;
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
  GtkCellRenderer* renderer = GTK_CELL_RENDERER(cells->data);
  g_list_free(cells);
  GtkTreeIter iter;
  for (bool more = gtk_tree_model_get_iter_first(model, &iter); more;
       more = gtk_tree_model_iter_next(model, &iter)) {
    ShownRow row{};
    gtk_tree_view_column_cell_set_cell_data(column, model, &iter, FALSE, FALSE);
    gchar* text = nullptr;
    g_object_get(renderer, "text", &text, nullptr);
    row.arguments = text != nullptr ? text : "";
    g_free(text);
    gchar* markup = nullptr;
    gtk_tree_model_get(model, &iter, gtk_tree_view_get_tooltip_column(view), &markup, -1);
    gchar* plain = nullptr;
    if (markup != nullptr && pango_parse_markup(markup, -1, 0, nullptr, &plain, nullptr, nullptr)) {
      row.tooltip = plain;
    }
    g_free(plain);
    g_free(markup);
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    GdkRectangle area{};
    gtk_tree_view_get_cell_area(view, path, column, &area);
    gtk_tree_path_free(path);
    row.height = area.height;
    rows.push_back(row);
  }
  return rows;
}

TEST_F(DemoTest, TheLogShowsWholeArgumentsUnderAHeadingEach) {
  // A path and a text far wider than the log.
  fs::path deep = folder_;
  for (int i = 0; i < 5; ++i) deep /= "a-folder-with-a-rather-long-name-" + std::to_string(i);
  fs::create_directories(deep);
  const fs::path file = deep / "the-file-whose-checksum-the-demo-computes.txt";
  std::ofstream(file) << "abc";
  const std::string text = std::string(250, 'x') + " and the end of the text";
  Open(file.string());
  gtk_toggle_button_set_active(W().algorithms[kSha256], TRUE);
  gtk_button_clicked(W().start);
  ASSERT_TRUE(PumpUntil([&] { return !demo_->JobRunning(); }));
  gtk_entry_set_text(W().text, text.c_str());
  gtk_button_clicked(W().compute);
  Pump(300);  // the log is laid out again at its width

  GtkTreeView* view = demo_->log().view();
  EXPECT_TRUE(gtk_tree_view_get_headers_visible(view));
  std::vector<std::string> titles;
  GtkTreeViewColumn* arguments = nullptr;
  GList* columns = gtk_tree_view_get_columns(view);
  for (GList* column = columns; column != nullptr; column = column->next) {
    auto* viewColumn = GTK_TREE_VIEW_COLUMN(column->data);
    const char* title = gtk_tree_view_column_get_title(viewColumn);
    titles.push_back(title != nullptr ? title : "");
    if (titles.back() == "Arguments") arguments = viewColumn;
  }
  g_list_free(columns);
  EXPECT_EQ(titles, (std::vector<std::string>{"#", "Time", "Kind", "Name", "Arguments"}));
  ASSERT_NE(arguments, nullptr);

  const std::vector<ShownRow> rows = ShownRows(view, arguments);
  ASSERT_EQ(rows.size(), Log().size());
  ASSERT_GE(rows.size(), 5u);
  const ShownRow& start = rows.front();
  const ShownRow& compute = rows.back();
  const ShownRow& progress = rows[1];
  EXPECT_EQ(start.arguments,
            "CheckSelection = \"sha-256\", InputFile = \"" + file.string() + "\"");
  EXPECT_EQ(compute.arguments.substr(0, compute.arguments.find("  ->  ")),
            "TheString = \"" + text + "\", Length = " + std::to_string(text.size()));
  EXPECT_EQ(progress.arguments, "Value = 0");
  for (const ShownRow& row : rows) EXPECT_EQ(row.tooltip, row.arguments);
  // Wrapped within the log's width: no scrolling sideways, and the long rows take lines.
  GtkAdjustment* sideways = gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(view));
  EXPECT_LE(gtk_adjustment_get_upper(sideways), gtk_adjustment_get_page_size(sideways) + 1)
      << "the log scrolls sideways";
  EXPECT_GE(start.height, 2 * progress.height);
  EXPECT_GE(compute.height, 3 * progress.height);
  Screenshot("demo_long_arguments.png");
}

TEST(DemoLog, ArgumentsAreQuotedEscapedAndWholeUpToALimit) {
  const std::string limit(kArgumentShown, 'y');
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"abc", "\"abc\""},
      {"", "\"\""},
      {"a\"b\\c\nd\x7f", "\"a\\\"b\\\\c\\x0ad\\x7f\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},    // UTF-8 as it is
      {"caf\xE9", "\"caf\\xe9\""},            // not UTF-8: the byte escaped
      {limit, "\"" + limit + "\""},            // a path as long as the system allows: whole
      {limit + "z", "\"" + limit + "...\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuotedArgument(c.text), c.shown) << c.text.substr(0, 20);
}

TEST_F(DemoTest, TheWindowHasAnIconAndAValidMenuEntry) {
  Open("");
  GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(demo_->window()));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  // As the X server has it for the window manager and the task bar: width, height, pixels.
  GdkAtom type{};
  gint format = 0, length = 0;
  guchar* data = nullptr;
  ASSERT_TRUE(gdk_property_get(gtk_widget_get_window(demo_->window()),
                               gdk_atom_intern_static_string("_NET_WM_ICON"), GDK_NONE, 0, 1 << 20,
                               FALSE, &type, &format, &length, &data));
  ASSERT_EQ(format, 32);
  const auto* words = reinterpret_cast<const long*>(data);
  ASSERT_GE(length, static_cast<gint>(2 * sizeof(long)));
  EXPECT_EQ(words[0], 32);
  EXPECT_EQ(words[1], 32);
  g_free(data);

  // The menu entry: valid for desktop-file-validate, naming the program and the icon that
  // the package installs.
  gchar* output = nullptr;
  gchar* errors = nullptr;
  gint status = -1;
  GError* error = nullptr;
  const char* argv[] = {"desktop-file-validate", QUV_DEMO_DESKTOP_FILE, nullptr};
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                           nullptr, nullptr, &output, &errors, &status, &error))
      << (error != nullptr ? error->message : "") << " (Debian: desktop-file-utils)";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output << errors;
  EXPECT_STREQ(output, "") << "desktop-file-validate has remarks";
  g_free(output);
  g_free(errors);
  GKeyFile* entry = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(entry, QUV_DEMO_DESKTOP_FILE, G_KEY_FILE_NONE, nullptr));
  const auto value = [&](const char* key) {
    gchar* text = g_key_file_get_string(entry, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
  };
  EXPECT_EQ(value("Exec"), "quvchecksum-demo %f");
  EXPECT_EQ(value("Icon"), "quvchecksum-demo");
  EXPECT_EQ(value("Type"), "Application");
  EXPECT_FALSE(value("Name").empty());
  g_key_file_free(entry);
  Screenshot("demo_window.png");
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
