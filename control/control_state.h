#pragma once
// The state of one QUVChecksum and the behaviour behind its methods.
//
// Everything runs on the thread that created the control. Events are raised synchronously,
// so a handler may call the control again, or destroy it: the state then outlives the
// control until the outermost call that raised the event has returned (see CallScope), and
// every operation stops at the first event after which the control is gone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "event_sinks.h"
#include "poll_timer.h"
#include "quvchecksum/QUVChecksum.h"
#include "zip_class.h"

namespace quv {

}  // namespace quv
namespace quvsum {
struct BatchFile;
}  // namespace quvsum
namespace quv {

struct QUVChecksum::State {
  State();

  // The control's only channel to the engine, made on first need.
  deployment::ZipClass& Zip();

  std::string StringMethod(const char* command, const std::string& text, std::int32_t length);
  std::string FileMethod(const char* command, const std::string& path);
  void NewCheckSumFile(const std::string& selection, const std::string& path);
  std::vector<FileChecksums> ChecksumFiles(const std::vector<std::string>& paths,
                                           std::uint32_t algorithms, const BatchOptions& options);
  std::vector<FileChecksums> ChecksumFiles(const std::vector<FileToChecksum>& files,
                                           std::uint32_t algorithms, const BatchOptions& options,
                                           const RunOptions& run);
  FileChecksums ChecksumStream(int fd, std::uint32_t algorithms, const BatchOptions& options);
  // Sends "batchrun" for `files`, after the checks that every batch takes.
  void RunBatch(std::vector<quvsum::BatchFile>& files, std::uint32_t algorithms,
                const BatchOptions& options, const RunOptions& run = {});
  void SendJobRequest(const char* command);
  // The engine's status says a job runs: all that the file methods look at.
  bool EngineJobRunning();
  // A job runs in the engine, or another control has not yet read the results of its own:
  // what refuses NewCheckSumFile, as a file method under way on another thread does.
  bool JobBusy();
  // Sends "newexecute", and owns the job when the engine started it. False, with nothing
  // sent, when JobBusy or a file method runs on another thread at that moment (asked
  // together with the start, under the start lock).
  bool StartJob(const std::string& path, std::int32_t selector);
  void Tick();
  // Timer1 stops: the job, if this control owns it, is no longer its own.
  void StopPolling();
  // Cancels a running job, waits for its end and releases the engine.
  void Terminate();

  // Raise an event; false when a handler destroyed the control.
  bool RaiseProgress(std::int32_t& value);
  bool RaiseFinished(std::string text);
  bool RaiseErrorCode(std::int32_t code);

  std::optional<deployment::ZipClass> zip;
  std::int32_t LastProgress = 0;
  PollTimer Timer1;
  EventSinks sinks;

  int activeCalls = 0;    // calls of this control under way on the stack
  bool orphaned = false;  // the control was destroyed while a call was under way
};

// Counts a call under way, and frees an orphaned state when the outermost call ends.
class CallScope {
 public:
  explicit CallScope(QUVChecksum::State& state) : state_(state) { ++state_.activeCalls; }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  ~CallScope() {
    if (--state_.activeCalls == 0 && state_.orphaned) delete &state_;
  }

 private:
  QUVChecksum::State& state_;
};

// Lets the library's own code and its tests reach a control's state.
struct ControlAccess {
  static QUVChecksum::State& Of(QUVChecksum& control) { return *control.state_; }
};

}  // namespace quv
