// The background job of a control: NewCheckSumFile starts it in the engine, Timer1 polls it
// every 100 ms and turns what it reads into Progress, Finished and ErrorCode events.

#include <cctype>
#include <chrono>
#include <thread>

#include "control_state.h"
#include "error_codes.h"
#include "job_owner.h"
#include "quvchecksum/MessageBox.h"

namespace quv {
namespace {

using deployment::kFalse;

// How often termination asks whether the cancelled job has ended.
constexpr auto kEndPollInterval = std::chrono::milliseconds(2);

struct SelectorName {
  const char* name;
  std::int32_t selector;
};

constexpr SelectorName kSelectorNames[] = {
    {"adler32", 1}, {"crc32", 2},  {"sha-256", 3}, {"sha-1", 4},
    {"md5", 5},     {"md5_32", 6}, {"quv32", 7},
};

// The job's algorithm for `selection`, compared in lower case; 0 when it names none.
std::int32_t SelectorOf(const std::string& selection) {
  std::string lower = selection;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const SelectorName& entry : kSelectorNames) {
    if (lower == entry.name) return entry.selector;
  }
  return 0;
}

}  // namespace

void QUVChecksum::State::NewCheckSumFile(const std::string& selection, const std::string& path) {
  CallScope call(*this);
  deployment::ZipClass& engine = Zip();
  engine.Init(kFalse);
  // A file method under way on another thread makes the engine as busy as a job does: the
  // start is refused alone, before Progress 0.
  if (JobBusy() || job_owner::FileRunsUnderWay()) {
    RaiseErrorCode(kAlreadyExecuting);
    return;
  }
  std::int32_t started = 0;
  if (!RaiseProgress(started)) return;

  std::int32_t refusal = 0;
  std::int32_t selector = 0;
  if (deployment::ZipClass::CheckForEmpty(path) != kFalse) {
    refusal = kInputFileEmpty;
  } else if (deployment::ZipClass::CheckInputFile(path) == kFalse) {
    refusal = kInputFileInvalid;
  } else if ((selector = SelectorOf(selection)) == 0) {
    refusal = kInvalidSelection;
  } else if (!StartJob(path, selector)) {
    // A job or a file method started since the first check (by a handler of Progress 0, or
    // on another thread), after that Progress 0: refused as busy, then Finished.
    refusal = kAlreadyExecuting;
  }
  if (refusal != 0) {
    if (RaiseErrorCode(refusal)) RaiseFinished({});
    return;
  }
  Timer1.Enable();
}

bool QUVChecksum::State::StartJob(const std::string& path, std::int32_t selector) {
  deployment::ZipClass& engine = Zip();
  std::string word = "newexecute", pathText = path + '\0';
  std::string initialText = std::string(300, ' ') + '\0';
  if (engine.IsLoaded() == kFalse) {
    // The bridge refuses, with a message box that may run the host's code, so not under the
    // lock; no job starts, and there is none to own.
    engine.CallWindow2(word, pathText, initialText, selector);
    return true;
  }
  std::lock_guard start(job_owner::StartLock());
  // A file method under way would hold the engine's start until its file is read (a FIFO's
  // writer may never come): busy, as a running job is.
  if (JobBusy() || job_owner::FileRunsUnderWay()) return false;
  if (engine.CallWindow2(word, pathText, initialText, selector) == 0) job_owner::Take(this);
  return true;
}

void QUVChecksum::State::Tick() {
  CallScope call(*this);
  deployment::ZipClass& engine = Zip();
  try {
    engine.Init(kFalse);
  } catch (const ComponentError& error) {
    // A tick has no caller to hand the error to: say it once and stop polling.
    StopPolling();
    ShowMessageBox(error.description());
    return;
  }
  if (engine.CallWindowLONG("getstatus", 0, 0, 0) != 0) {
    std::int32_t percent = engine.CallWindowLONG("getprogress", 0, 0, 0);
    if (percent != LastProgress) {
      if (!RaiseProgress(percent)) return;
      LastProgress = percent;  // as the handlers left it
    }
    return;
  }

  // The results are read first; then the job is no longer this control's, so that the
  // handlers of its end, here or on another thread, may start the next one anywhere.
  std::int32_t done = 100;
  if (engine.CallWindowLONG("getreturnvalue", 0, 0, 0) != 0) {
    job_owner::Release(this);
    if (!RaiseErrorCode(kUserAbort) || !RaiseProgress(done) || !RaiseFinished({})) return;
  } else {
    std::string word = "getsum", sum(300, ' '), blank = " ";
    engine.CallWindow2(word, sum, blank, 0);
    job_owner::Release(this);
    if (!RaiseProgress(done) || !RaiseFinished(sum)) return;
  }
  // Only after the handlers have returned: one of them may have started a new job, which
  // then runs unpolled and unowned.
  LastProgress = -1;
  StopPolling();
}

void QUVChecksum::State::StopPolling() {
  Timer1.Disable();
  job_owner::Release(this);
}

bool QUVChecksum::State::EngineJobRunning() {
  return Zip().CallWindowLONG("getstatus", 0, 0, 0) == 1;
}

bool QUVChecksum::State::JobBusy() {
  return job_owner::HeldByAnother(this) || EngineJobRunning();
}

void QUVChecksum::State::SendJobRequest(const char* command) {
  deployment::ZipClass& engine = Zip();
  if (engine.IsLoaded() == kFalse) return;
  engine.CallWindow(command, " ", " ", " ");
}

void QUVChecksum::State::Terminate() {
  // The host is gone: no tick and no event reaches it any more.
  StopPolling();
  sinks = EventSinks();
  deployment::ZipClass& engine = Zip();
  if (engine.IsLoaded() == kFalse) return;
  // The worker looks at the cancel between blocks, after one more 50 ms pause: ask for its
  // end now and then. The cancel goes again each round, to whatever job runs by then.
  while (engine.CallWindowLONG("getstatus", 0, 0, 0) == 1) {
    engine.CallWindow("cancel", " ", " ", " ");
    std::this_thread::sleep_for(kEndPollInterval);
  }
  engine.Deinit();
}

}  // namespace quv
