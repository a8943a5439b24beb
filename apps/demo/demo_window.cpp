/*
 * Demo window built around one quv::QUVChecksum control, which is advised of this window so that
 * the control's Finished, Progress and ErrorCode events come back as DemoWindow methods. Compute
 * calls one of the control's string methods synchronously through kTextMethods. Start begins a
 * file job whose state job_ moves between idle, running and paused. jobFile_, lastError_,
 * lastProgress_ and cancelRequested_ are reset on each Start and read by the event handlers.
 * UpdateButtons derives the buttons' sensitivity from job_ after every change, and each call and
 * event goes into the log.
 */
#include "demo_window.h"

#include <fcntl.h>
#include <quvchecksum/EngineCopy.h>
#include <quvchecksum/ErrorNumbers.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// The window's icon, compiled in (demo.gresource.xml).
extern "C" GResource* quvchecksum_demo_get_resource(void);

namespace quvdemo {
namespace {

using StringMethod = std::string (quv::QUVChecksum::*)(const std::string&, std::int32_t);

using quv::kUserAbort;

// One row per string method. `algorithm` is compared with the selected radio label; `name` is what
// the log and the status show.
struct TextMethod {
  const char* algorithm;
  const char* name;
  StringMethod method;
};

// When the selected algorithm matches no row here, OnCompute does nothing at all.
constexpr TextMethod kTextMethods[] = {
    {"adler32", "Adler32String", &quv::QUVChecksum::Adler32String},
    {"crc32", "CRC32String", &quv::QUVChecksum::CRC32String},
    {"sha-256", "SHA256String", &quv::QUVChecksum::SHA256String},
    {"sha-1", "SHA1String", &quv::QUVChecksum::SHA1String},
    {"md5", "MD5String", &quv::QUVChecksum::MD5String},
    {"md5_32", "MD5_32String", &quv::QUVChecksum::MD5_32String},
    {"quv32", "QUV32String", &quv::QUVChecksum::QUV32String},
};

// One plain callback per member function, usable as a C signal handler. The user data is the
// DemoWindow passed as `this` when connecting, so the window object must outlive its buttons.
template <void (DemoWindow::*Handler)()>
void OnClicked(GtkButton*, gpointer self) {
  (static_cast<DemoWindow*>(self)->*Handler)();
}

GtkWidget* Framed(const char* title, GtkWidget* child) {
  GtkWidget* frame = gtk_frame_new(title);
  // The border goes on the child, so the padding sits inside the frame rather than around it.
  gtk_container_set_border_width(GTK_CONTAINER(child), 6);
  gtk_container_add(GTK_CONTAINER(frame), child);
  return frame;
}

// Why the system cannot open `path` for reading, as strerror says it; empty when it can
// (a folder cannot be read as a file: EISDIR). Never waits on a FIFO or a device.
std::string SystemReason(const std::string& path) {
  // An empty path gives an empty reason without trying to open anything.
  if (path.empty()) return {};
  // O_NOCTTY keeps a terminal path from becoming the controlling terminal. The descriptor is
  // closed right after the check, and errno is turned into text before any other call can change
  // it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  struct stat status{};
  // A failed fstat counts as not a folder, so the reason stays empty.
  const bool folder = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
  ::close(fd);
  return folder ? std::strerror(EISDIR) : std::string();
}

// Errors are discarded: without the resource or a decodable picture this returns null, and Build
// leaves the window without an icon.
GdkPixbuf* WindowIcon() {
  GInputStream* stream = g_resource_open_stream(quvchecksum_demo_get_resource(),
                                                "/quvchecksum/demo/icon.png",
                                                G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (stream == nullptr) return nullptr;
  GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return icon;
}

// Labels align to the end of their column, so they sit next to the entries they name.
GtkWidget* RightAligned(const char* text) {
  GtkWidget* label = gtk_label_new_with_mnemonic(text);
  gtk_widget_set_halign(label, GTK_ALIGN_END);
  return label;
}

}  // namespace

DemoWindow::DemoWindow(const std::string& file) {
  // Advise comes first and UpdateButtons after Build, because UpdateButtons and SetStatus use the
  // widgets that Build creates.
  control_.Advise(*this);
  Build(file);
  UpdateButtons();
  SetStatus("Ready. " + control_.ControlName());
}

DemoWindow::~DemoWindow() {
  // The control is destroyed after the window; it cancels a job that still runs.
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void DemoWindow::Build(const std::string& file) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "QUV Checksum Demo");
  gtk_window_set_default_size(GTK_WINDOW(window_), 900, 660);
  // The icon of the window, and the name of the one its menu entry shows (the same picture).
  if (GdkPixbuf* icon = WindowIcon(); icon != nullptr) {
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }
  g_set_prgname("quvchecksum-demo");  // the desktop file's name, for the window's class
  // Clearing window_ on destroy keeps the destructor from destroying a window that closing has
  // already destroyed. The unary + turns the captureless lambda into the plain function pointer
  // that G_CALLBACK needs.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<DemoWindow*>(self)->window_ = nullptr;
                   }),
                   this);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 10);
  gtk_container_add(GTK_CONTAINER(window_), grid);

  // Rows: 0 holds input and algorithms side by side; 1 the buttons; 2 the progress bar; 3 the
  // result; 4 the event log; 5 the status. Rows 1 to 5 span both columns.
  gtk_grid_attach(GTK_GRID(grid), Framed("Input", BuildInput(file)), 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), Framed("Algorithm", BuildAlgorithms()), 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), BuildButtons(), 0, 1, 2, 1);

  widgets_.progress = GTK_PROGRESS_BAR(gtk_progress_bar_new());
  gtk_progress_bar_set_show_text(widgets_.progress, TRUE);
  gtk_progress_bar_set_text(widgets_.progress, "0 %");
  gtk_widget_set_hexpand(GTK_WIDGET(widgets_.progress), TRUE);
  gtk_grid_attach(GTK_GRID(grid), GTK_WIDGET(widgets_.progress), 0, 2, 2, 1);

  GtkWidget* resultRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* resultLabel = gtk_label_new_with_mnemonic("_Result:");
  widgets_.result = GTK_ENTRY(gtk_entry_new());
  gtk_editable_set_editable(GTK_EDITABLE(widgets_.result), FALSE);  // selectable, read-only
  gtk_widget_set_hexpand(GTK_WIDGET(widgets_.result), TRUE);
  gtk_label_set_mnemonic_widget(GTK_LABEL(resultLabel), GTK_WIDGET(widgets_.result));
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(widgets_.result));
  // The provider is released once it is added; the entry's style context keeps it.
  GtkCssProvider* monospace = gtk_css_provider_new();
  gtk_css_provider_load_from_data(monospace, "entry { font-family: monospace; }", -1, nullptr);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(monospace),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(monospace);
  gtk_box_pack_start(GTK_BOX(resultRow), resultLabel, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(resultRow), GTK_WIDGET(widgets_.result), TRUE, TRUE, 0);
  gtk_grid_attach(GTK_GRID(grid), resultRow, 0, 3, 2, 1);

  GtkWidget* logView = log_.widget();
  gtk_widget_set_vexpand(logView, TRUE);
  // A width of -1 keeps the natural width; 240 pixels is the log's minimum height.
  gtk_widget_set_size_request(logView, -1, 240);
  gtk_grid_attach(GTK_GRID(grid), Framed("Events", logView), 0, 4, 2, 1);

  widgets_.status = GTK_LABEL(gtk_label_new(""));
  gtk_widget_set_halign(GTK_WIDGET(widgets_.status), GTK_ALIGN_START);
  // Cutting in the middle keeps the start and end of long texts such as paths; SetStatus puts the
  // full text in the tooltip.
  gtk_label_set_ellipsize(widgets_.status, PANGO_ELLIPSIZE_MIDDLE);
  gtk_grid_attach(GTK_GRID(grid), GTK_WIDGET(widgets_.status), 0, 5, 2, 1);
}

GtkWidget* DemoWindow::BuildInput(const std::string& file) {
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 6);

  widgets_.file = GTK_ENTRY(gtk_entry_new());
  gtk_entry_set_text(widgets_.file, file.c_str());
  gtk_entry_set_placeholder_text(widgets_.file, "the file for Start");
  gtk_widget_set_hexpand(GTK_WIDGET(widgets_.file), TRUE);
  GtkWidget* fileLabel = RightAligned("_File:");
  gtk_label_set_mnemonic_widget(GTK_LABEL(fileLabel), GTK_WIDGET(widgets_.file));
  widgets_.browse = GTK_BUTTON(gtk_button_new_with_mnemonic("_Browse..."));
  g_signal_connect(widgets_.browse, "clicked", G_CALLBACK(OnClicked<&DemoWindow::OnBrowse>), this);

  widgets_.text = GTK_ENTRY(gtk_entry_new());
  gtk_entry_set_text(widgets_.text, "abc");
  gtk_entry_set_placeholder_text(widgets_.text, "the text for Compute");
  GtkWidget* textLabel = RightAligned("_Text:");
  gtk_label_set_mnemonic_widget(GTK_LABEL(textLabel), GTK_WIDGET(widgets_.text));

  gtk_grid_attach(GTK_GRID(grid), fileLabel, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), GTK_WIDGET(widgets_.file), 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), GTK_WIDGET(widgets_.browse), 2, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), textLabel, 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), GTK_WIDGET(widgets_.text), 1, 1, 2, 1);
  return grid;
}

GtkWidget* DemoWindow::BuildAlgorithms() {
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  GtkRadioButton* group = nullptr;
  for (std::size_t i = 0; i < kAlgorithmNames.size(); ++i) {
    // The first button, made with a null group, starts the group and each later one joins it, so
    // at most one is active.
    GtkWidget* button = gtk_radio_button_new_with_label_from_widget(group, kAlgorithmNames[i]);
    group = GTK_RADIO_BUTTON(button);
    widgets_.algorithms[i] = GTK_TOGGLE_BUTTON(button);
    // Four per column, going down first: i = 5 lands in column 1, row 1.
    gtk_grid_attach(GTK_GRID(grid), button, static_cast<int>(i / 4), static_cast<int>(i % 4), 1, 1);
  }
  // SelectedAlgorithm falls back to this same index when no button is active.
  gtk_toggle_button_set_active(widgets_.algorithms[2], TRUE);  // sha-256
  return grid;
}

GtkWidget* DemoWindow::BuildButtons() {
  GtkWidget* box = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(box), GTK_BUTTONBOX_START);
  gtk_box_set_spacing(GTK_BOX(box), 6);
  // Each row fills its widgets_ member through `button`, so the handlers and UpdateButtons can
  // reach the buttons later.
  struct {
    const char* label;
    GtkButton** button;
    void (*handler)(GtkButton*, gpointer);
    const char* tip;
  } buttons[] = {
      {"_Compute", &widgets_.compute, OnClicked<&DemoWindow::OnCompute>,
       "The text's checksum, computed while the window waits"},
      {"_Start", &widgets_.start, OnClicked<&DemoWindow::OnStart>,
       "The file's checksum, as a background job (NewCheckSumFile)"},
      {"_Pause", &widgets_.pause, OnClicked<&DemoWindow::OnPause>, "PauseExecution"},
      {"_Resume", &widgets_.resume, OnClicked<&DemoWindow::OnResume>, "ResumeExecution"},
      {"Ca_ncel", &widgets_.cancel, OnClicked<&DemoWindow::OnCancel>, "CancelExecution"},
      {"_About", &widgets_.about, OnClicked<&DemoWindow::OnAbout>, "The control's About screens"},
  };
  // Buttons enter the box in table order.
  for (const auto& entry : buttons) {
    GtkWidget* button = gtk_button_new_with_mnemonic(entry.label);
    gtk_widget_set_tooltip_text(button, entry.tip);
    *entry.button = GTK_BUTTON(button);
    g_signal_connect(button, "clicked", G_CALLBACK(entry.handler), this);
    gtk_container_add(GTK_CONTAINER(box), button);
  }
  // As a secondary child under the START layout, About sits at the far end of the row, apart from
  // the job buttons.
  gtk_button_box_set_child_secondary(GTK_BUTTON_BOX(box), GTK_WIDGET(widgets_.about), TRUE);
  return box;
}

void DemoWindow::UpdateButtons() {
  // Start needs idle, Pause needs running, Resume needs paused, and Cancel needs any job. Compute
  // and About are never disabled here.
  gtk_widget_set_sensitive(GTK_WIDGET(widgets_.start), job_ == Job::kIdle);
  gtk_widget_set_sensitive(GTK_WIDGET(widgets_.pause), job_ == Job::kRunning);
  gtk_widget_set_sensitive(GTK_WIDGET(widgets_.resume), job_ == Job::kPaused);
  gtk_widget_set_sensitive(GTK_WIDGET(widgets_.cancel), job_ != Job::kIdle);
}

std::string DemoWindow::SelectedAlgorithm() const {
  for (std::size_t i = 0; i < kAlgorithmNames.size(); ++i) {
    // The first active radio button wins; its label is the algorithm name.
    if (gtk_toggle_button_get_active(widgets_.algorithms[i])) return kAlgorithmNames[i];
  }
  return kAlgorithmNames[2];
}

void DemoWindow::SetStatus(const std::string& text) {
  gtk_label_set_text(widgets_.status, text.c_str());
  // The tooltip carries the full text when the label is ellipsized.
  gtk_widget_set_tooltip_text(GTK_WIDGET(widgets_.status), text.c_str());  // when cut
}

void DemoWindow::ReportDeploymentError(const quv::ComponentError& error) {
  // Logged as a note with the control's error number and description.
  log_.Add(LogKind::kNote, "error " + std::to_string(error.number()),
           QuotedArgument(error.description()));
  // Why the private folder or the engine could not be had, where the system says more.
  const std::string reason = quv::EngineFailureReason();
  // The system's reason is added only when it says something new. If it is empty or the same as
  // the description, the status ends at the description.
  SetStatus("The control could not load its engine: " + error.description() +
            (reason.empty() || reason == error.description() ? "" : ": " + reason));
}

void DemoWindow::OnCompute() {
  const std::string algorithm = SelectedAlgorithm();
  const std::string text = gtk_entry_get_text(widgets_.text);
  // The length is the byte count of the entry's UTF-8 text, not its character count.
  const auto length = static_cast<std::int32_t>(text.size());
  for (const TextMethod& entry : kTextMethods) {
    if (algorithm != entry.algorithm) continue;
    try {
      // Calls the matching member function on the control through its pointer.
      const std::string sum = (control_.*entry.method)(text, length);
      log_.Add(LogKind::kCall, entry.name,
               "TheString = " + QuotedArgument(text) + ", Length = " + std::to_string(length) +
                   "  ->  " + QuotedArgument(sum));
      gtk_entry_set_text(widgets_.result, sum.c_str());
      // The bar is a background job's: what it showed of the last one is not this result's.
      gtk_progress_bar_set_fraction(widgets_.progress, 0);
      gtk_progress_bar_set_text(widgets_.progress, "");
      SetStatus(std::string(entry.name) + ": done");
    } catch (const quv::ComponentError& error) {
      ReportDeploymentError(error);
    }
  }
}

// The job state is reset before the call because the control may report a refusal with events
// during the call itself. job_ is set to running first, so a Finished that arrives inside the call
// leaves it idle.
void DemoWindow::OnStart() {
  const std::string algorithm = SelectedAlgorithm();
  const std::string file = gtk_entry_get_text(widgets_.file);
  log_.Add(
      LogKind::kCall, "NewCheckSumFile",
      "CheckSelection = " + QuotedArgument(algorithm) + ", InputFile = " + QuotedArgument(file));
  gtk_entry_set_text(widgets_.result, "");
  gtk_progress_bar_set_fraction(widgets_.progress, 0);
  job_ = Job::kRunning;
  jobFile_ = file;
  lastError_ = 0;
  lastProgress_ = 0;
  cancelRequested_ = false;
  SetStatus("Running: " + algorithm + " of " + file);
  try {
    // A refusal comes back as events before the call returns: ErrorCode and Finished, or
    // ErrorCode 8 alone when another job of the engine is running.
    control_.NewCheckSumFile(algorithm, file);
  } catch (const quv::ComponentError& error) {
    // A thrown ComponentError means no job started, so the state goes back to idle.
    job_ = Job::kIdle;
    ReportDeploymentError(error);
  }
  // Error 8 comes without a Finished, so nothing else would leave the running state.
  if (lastError_ == 8) job_ = Job::kIdle;
  UpdateButtons();
}

void DemoWindow::OnPause() {
  log_.Add(LogKind::kCall, "PauseExecution", "");
  control_.PauseExecution();
  // Only a running job becomes paused; the control is called either way.
  if (job_ == Job::kRunning) job_ = Job::kPaused;
  SetStatus("Paused");
  UpdateButtons();
}

void DemoWindow::OnResume() {
  log_.Add(LogKind::kCall, "ResumeExecution", "");
  control_.ResumeExecution();
  // Only a paused job becomes running again.
  if (job_ == Job::kPaused) job_ = Job::kRunning;
  SetStatus("Running");
  UpdateButtons();
}

void DemoWindow::OnCancel() {
  log_.Add(LogKind::kCall, "CancelExecution", "");
  // The job ends in the engine; the control's next tick reports it (ErrorCode 9).
  cancelRequested_ = true;
  control_.CancelExecution();
  SetStatus("Cancelling...");
}

void DemoWindow::OnAbout() {
  // The call is logged before the control is asked for its About screens.
  log_.Add(LogKind::kCall, "About", "");
  control_.About();
}

void DemoWindow::OnBrowse() {
  // Modal over the demo window; gtk_dialog_run runs its own loop until a response arrives.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      "Choose a file", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  const std::string current = gtk_entry_get_text(widgets_.file);
  // The chooser opens on the file already in the entry.
  if (!current.empty()) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), current.c_str());
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    // The filename can be null, for example for a selection without a local path, and the entry is
    // then left alone.
    if (chosen != nullptr) gtk_entry_set_text(widgets_.file, chosen);
    g_free(chosen);
  }
  // The dialog is destroyed whatever the response was.
  gtk_widget_destroy(dialog);
}

void DemoWindow::Finished(std::string& CheckSumString) {
  log_.Add(LogKind::kEvent, "Finished", "CheckSumString = " + QuotedArgument(CheckSumString));
  gtk_entry_set_text(widgets_.result, CheckSumString.c_str());
  // After an error during this job, its error status stays in place instead of being replaced with
  // "Finished".
  if (lastError_ == 0) SetStatus("Finished");
  job_ = Job::kIdle;
  UpdateButtons();
}

void DemoWindow::Progress(std::int32_t& Value) {
  log_.Add(LogKind::kEvent, "Progress", "Value = " + std::to_string(Value));
  // The last valid percentage is kept in lastProgress_, so the bar can say, for example,
  // "Cancelled at 40 %" instead of showing 100.
  if (lastError_ == kUserAbort) {
    // The control closes a stopped job with Progress 100 as well: the bar keeps what the
    // job had done and says how it ended.
    const std::string text = std::string(cancelRequested_ ? "Cancelled" : "Stopped") + " at " +
                             std::to_string(lastProgress_) + " %";
    gtk_progress_bar_set_text(widgets_.progress, text.c_str());
    return;
  }
  // Only the bar's fraction is clamped: a Value of 120 fills the bar but still shows "120 %" as
  // text.
  lastProgress_ = std::clamp(Value, 0, 100);
  gtk_progress_bar_set_fraction(widgets_.progress, lastProgress_ / 100.0);
  const std::string text = std::to_string(Value) + " %";
  gtk_progress_bar_set_text(widgets_.progress, text.c_str());
}

void DemoWindow::ErrorCode(std::int32_t& ErrorNumber, std::string& ErrorDescription) {
  log_.Add(LogKind::kEvent, "ErrorCode",
           "ErrorNumber = " + std::to_string(ErrorNumber) +
               ", ErrorDescription = " + QuotedArgument(ErrorDescription));
  // Finished, Progress and OnStart read lastError_ to see how this job ended.
  lastError_ = ErrorNumber;
  // The control's description, and the system's reason when the job's file is to blame: it
  // cannot be opened (5), or its read stopped without a cancel (9).
  std::string reason;
  if (ErrorNumber == quv::kInputFileInvalid || (ErrorNumber == kUserAbort && !cancelRequested_)) {
    // The file is checked again now, so the reason is empty if it has become readable in the
    // meantime.
    reason = SystemReason(jobFile_);
  }
  SetStatus("Error " + std::to_string(ErrorNumber) + ": " + ErrorDescription +
            (reason.empty() ? "" : ": " + reason));
}

}  // namespace quvdemo
