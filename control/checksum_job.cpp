// The background job of a control: NewCheckSumFile starts it in the engine, Timer1 polls it
// every 100 ms and turns what it reads into Progress, Finished and ErrorCode events.

#include <cctype>

#include "control_state.h"
#include "error_codes.h"
#include "job_owner.h"
#include "quvchecksum/MessageBox.h"

namespace quv {
namespace {

using deployment::kFalse;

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
  std::lock_guard start(job_owner::StartLock());
  if (JobBusy()) {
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
  }
  if (refusal != 0) {
    if (RaiseErrorCode(refusal)) RaiseFinished({});
    return;
  }

  std::string word = "newexecute", pathText = path + '\0';
  std::string initialText = std::string(300, ' ') + '\0';
  engine.CallWindow2(word, pathText, initialText, selector);
  job_owner::Take(this);
  Timer1.Enable();
}

void QUVChecksum::State::Tick() {
  CallScope call(*this);
  deployment::ZipClass& engine = Zip();
  try {
    engine.Init(kFalse);
  } catch (const ComponentError& error) {
    // A tick has no caller to hand the error to: say it once and stop polling.
    Timer1.Disable();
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

  std::int32_t done = 100;
  if (engine.CallWindowLONG("getreturnvalue", 0, 0, 0) != 0) {
    if (!RaiseErrorCode(kUserAbort) || !RaiseProgress(done) || !RaiseFinished({})) return;
  } else {
    std::string word = "getsum", sum(300, ' '), blank = " ";
    engine.CallWindow2(word, sum, blank, 0);
    if (!RaiseProgress(done) || !RaiseFinished(sum)) return;
  }
  // Only after the handlers have returned: one of them may have started a new job.
  LastProgress = -1;
  Timer1.Disable();
  job_owner::Release(this);
}

bool QUVChecksum::State::JobBusy() {
  return job_owner::HeldByAnother(this) || Zip().CallWindowLONG("getstatus", 0, 0, 0) == 1;
}

void QUVChecksum::State::SendJobRequest(const char* command) {
  deployment::ZipClass& engine = Zip();
  if (engine.IsLoaded() == kFalse) return;
  engine.CallWindow(command, " ", " ", " ");
}

void QUVChecksum::State::Terminate() {
  // The host is gone: no tick and no event reaches it any more.
  Timer1.Disable();
  sinks = EventSinks();
  job_owner::Release(this);
  deployment::ZipClass& engine = Zip();
  if (engine.IsLoaded() == kFalse) return;
  while (engine.CallWindowLONG("getstatus", 0, 0, 0) == 1) {
    engine.CallWindow("cancel", " ", " ", " ");
  }
  engine.Deinit();
}

}  // namespace quv
