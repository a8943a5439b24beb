#pragma once
// The quvchecksum command's host of the QUVChecksum control: one control on the main thread,
// driven through its public interface as any host drives it.
//
// A file is computed in one of two ways. With a progress bar (standard error is a terminal),
// a file of kBackgroundMinimum bytes or more runs as the control's background job: a
// GMainLoop on the default main context delivers the control's ticks, Progress events draw
// the bar, and SIGINT, SIGTERM or SIGHUP ask the control to cancel; the file then ends, once
// the job has reported its end, with ErrorCode 9. Everything else uses the control's
// synchronous file methods.
//
// Every failure is reported here, as one line on standard error naming the file; callers
// only learn that there is no digest.

#include <glib.h>
#include <quvchecksum/QUVChecksum.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "algorithm_table.h"
#include "progress_bar.h"

namespace quvcli {

class ChecksumHost : private quv::QUVChecksumEvents {
 public:
  static constexpr std::uint64_t kBackgroundMinimum = 16u << 20;

  explicit ChecksumHost(bool progressBar);
  ChecksumHost(const ChecksumHost&) = delete;
  ChecksumHost& operator=(const ChecksumHost&) = delete;
  ~ChecksumHost() override;

  // The digest of the file at `path` ("-" is standard input), or nothing after the message.
  // `label` is what the progress bar shows. Throws quv::ComponentError when the control
  // cannot deploy its engine.
  std::optional<std::string> FileChecksum(const Algorithm& algorithm, const std::string& path,
                                          const std::string& label);
  std::string TextChecksum(const Algorithm& algorithm, const std::string& text);

  // A signal asked the command to stop; 0 when none did. Pending signals are taken in first.
  int StopSignal();

  quv::QUVChecksum& control() { return control_; }

 private:
  struct Job {
    bool running = false;
    bool finished = false;
    std::int32_t errorNumber = 0;
    std::string errorDescription;
    std::string sum;
  };

  std::optional<std::string> RunJob(const Algorithm& algorithm, const std::string& path,
                                    const std::string& label, std::uint64_t size);
  std::optional<std::string> RunSynchronously(const Algorithm& algorithm, const std::string& path);
  // The digest when `result` is one of `algorithm`'s, else the message for `path`.
  std::optional<std::string> Accept(const Algorithm& algorithm, const std::string& path,
                                    const std::string& result);
  void ReportFailure(const std::string& path, const std::string& description);

  void Finished(std::string& CheckSumString) override;
  void Progress(std::int32_t& Value) override;
  void ErrorCode(std::int32_t& ErrorNumber, std::string& ErrorDescription) override;
  static gboolean OnSignal(gpointer data);

  bool progressBar_;
  quv::QUVChecksum control_;
  GMainLoop* loop_;
  struct SignalWatch {
    ChecksumHost* host = nullptr;
    int signal = 0;
    guint source = 0;
  };
  SignalWatch signalWatches_[3];
  int stopSignal_ = 0;
  Job job_;
  std::unique_ptr<TerminalProgress> bar_;
};

}  // namespace quvcli
