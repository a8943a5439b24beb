#pragma once
// quvchecksum-demo's window: a form that hosts one QUVChecksum control and shows what a host
// can do with it. A file (path and Browse...) and a text, the seven algorithms, Compute (the
// text's checksum, while the window waits), Start (the file's, as a background job), Pause,
// Resume, Cancel and About; a progress bar fed by Progress events, the result in a field
// that can be selected and copied, and a log of every call and event.
//
// Lives on the GTK main thread; the control's timer ticks on the default main context that
// gtk_main() runs.

#include <gtk/gtk.h>
#include <quvchecksum/QUVChecksum.h>

#include <array>
#include <string>

#include "event_log.h"

namespace quvdemo {

inline constexpr std::array<const char*, 7> kAlgorithmNames = {
    "adler32", "crc32", "sha-256", "sha-1", "md5", "md5_32", "quv32"};

class DemoWindow : private quv::QUVChecksumEvents {
 public:
  explicit DemoWindow(const std::string& file = {});
  DemoWindow(const DemoWindow&) = delete;
  DemoWindow& operator=(const DemoWindow&) = delete;
  ~DemoWindow() override;

  GtkWidget* window() const { return window_; }

  // The widgets, so that a test can use the window as a user does.
  struct Widgets {
    GtkEntry* file;
    GtkButton* browse;
    GtkEntry* text;
    std::array<GtkToggleButton*, kAlgorithmNames.size()> algorithms;
    GtkButton* compute;
    GtkButton* start;
    GtkButton* pause;
    GtkButton* resume;
    GtkButton* cancel;
    GtkButton* about;
    GtkProgressBar* progress;
    GtkEntry* result;
    GtkLabel* status;
  };
  const Widgets& widgets() const { return widgets_; }
  const EventLog& log() const { return log_; }
  bool JobRunning() const { return job_ != Job::kIdle; }

 private:
  enum class Job { kIdle, kRunning, kPaused };

  void Build(const std::string& file);
  GtkWidget* BuildInput(const std::string& file);
  GtkWidget* BuildAlgorithms();
  GtkWidget* BuildButtons();
  void UpdateButtons();
  std::string SelectedAlgorithm() const;
  void SetStatus(const std::string& text);
  void ReportDeploymentError(const quv::ComponentError& error);

  void OnCompute();
  void OnStart();
  void OnPause();
  void OnResume();
  void OnCancel();
  void OnAbout();
  void OnBrowse();

  void Finished(std::string& CheckSumString) override;
  void Progress(std::int32_t& Value) override;
  void ErrorCode(std::int32_t& ErrorNumber, std::string& ErrorDescription) override;

  quv::QUVChecksum control_;
  EventLog log_;
  GtkWidget* window_ = nullptr;
  Widgets widgets_{};
  Job job_ = Job::kIdle;
  std::string jobFile_;  // the file of the last Start, for the system's reason of its errors
  std::int32_t lastError_ = 0;
  std::int32_t lastProgress_ = 0;  // the last percentage the bar showed
  bool cancelRequested_ = false;   // Cancel was pressed during this job
};

}  // namespace quvdemo
