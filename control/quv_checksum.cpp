// QUVChecksum: the methods that compute while the host waits, the ones that need no engine,
// and the connection of event sinks. The background job is in checksum_job.cpp.

#include <algorithm>
#include <climits>
#include <mutex>
#include <optional>

#include "about_module.h"
#include "control_state.h"
#include "error_codes.h"
#include "job_owner.h"
#include "quvchecksum/MessageBox.h"

namespace quv {
namespace {

constexpr char kControlName[] = "QUV Checksum 2.7.0";

// The result area handed to the engine: 300 blanks and a NUL.
std::string ResultBufferWithNul() {
  return std::string(300, ' ') + '\0';
}

}  // namespace

QUVChecksumEvents::~QUVChecksumEvents() = default;
void QUVChecksumEvents::Finished(std::string&) {}
void QUVChecksumEvents::Progress(std::int32_t&) {}
void QUVChecksumEvents::ErrorCode(std::int32_t&, std::string&) {}
QUVChecksumDispatchEvents::~QUVChecksumDispatchEvents() = default;
DispatchError::~DispatchError() = default;

QUVChecksum::State::State() : Timer1([this] { Tick(); }) {}

deployment::ZipClass& QUVChecksum::State::Zip() {
  if (!zip) zip.emplace();
  return *zip;
}

bool QUVChecksum::State::RaiseProgress(std::int32_t& value) {
  sinks.RaiseProgress(value);
  return !orphaned;
}

bool QUVChecksum::State::RaiseFinished(std::string text) {
  sinks.RaiseFinished(text);
  return !orphaned;
}

bool QUVChecksum::State::RaiseErrorCode(std::int32_t code) {
  // The handlers get variables of their own: what they write there is dropped.
  ErrorReport report = ReportFor(code);
  sinks.RaiseErrorCode(report.number, report.description);
  return !orphaned;
}

std::string QUVChecksum::State::StringMethod(const char* command, const std::string& text,
                                             std::int32_t length) {
  CallScope call(*this);
  deployment::ZipClass& engine = Zip();
  engine.Init(deployment::kFalse);
  // The engine reads exactly `length` bytes of what the bridge hands it: the text and the
  // NUL it appends. So Length may reach the NUL (the text's length + 1 digests it too, as
  // hosts that count the terminator expect), never beyond; a negative Length digests nothing.
  const std::size_t handed = text.size() + 1;
  const auto available = static_cast<std::int32_t>(std::min<std::size_t>(handed, INT_MAX));
  const std::int32_t number = std::clamp(length, 0, available);
  std::string word = command, input = text, result = ResultBufferWithNul();
  engine.CallWindow2(word, input, result, number);
  return result;
}

std::string QUVChecksum::State::FileMethod(const char* command, const std::string& path) {
  CallScope call(*this);
  deployment::ZipClass& engine = Zip();
  engine.Init(deployment::kFalse);
  if (EngineJobRunning()) {
    RaiseErrorCode(kAlreadyExecuting);
    return {};
  }
  if (deployment::ZipClass::CheckForEmpty(path) != deployment::kFalse) {
    RaiseErrorCode(kInputFileEmpty);
    return {};
  }
  if (deployment::ZipClass::CheckInputFile(path) == deployment::kFalse) {
    RaiseErrorCode(kInputFileInvalid);
    return {};
  }
  std::string word = command, pathText = path + '\0', result = ResultBufferWithNul();
  std::optional<job_owner::FileRunScope> counted;
  if (engine.IsLoaded() != deployment::kFalse) {
    // Counted under the start lock, so that no start waits in the engine for this run. A job
    // that another thread started since the first check is not cancelled by the command:
    // this call is refused, as it would have been a moment earlier. (Without an engine the
    // bridge refuses the command with its message, which may run the host's code: not under
    // the lock, and there is no run to count.)
    bool refused = false;
    {
      std::lock_guard start(job_owner::StartLock());
      refused = EngineJobRunning();
      if (!refused) counted.emplace();
    }
    if (refused) {
      RaiseErrorCode(kAlreadyExecuting);
      return {};
    }
  }
  engine.CallWindow2(word, pathText, result, 0);
  return result;
}

QUVChecksum::QUVChecksum() : state_(new State) {}

QUVChecksum::~QUVChecksum() {
  State* state = state_;
  state->Terminate();
  // Destroyed from inside one of its own events: the call that raised it still runs on
  // the stack and frees the state when it returns.
  if (state->activeCalls > 0) {
    state->orphaned = true;
  } else {
    delete state;
  }
}

void QUVChecksum::About() {
  // The About screens are a package of their own: without it, the user learns which one.
  if (std::string missing = about::MissingModuleMessage(); !missing.empty()) {
    ShowMessageBox(missing);
    return;
  }
  about::ShowAbout();
}

std::string QUVChecksum::ControlName() {
  return kControlName;
}

// clang-format off
std::string QUVChecksum::CRC32String(const std::string& TheString, std::int32_t Length)   { return state_->StringMethod("crc32string", TheString, Length); }
std::string QUVChecksum::QUV32String(const std::string& TheString, std::int32_t Length)   { return state_->StringMethod("quv32string", TheString, Length); }
std::string QUVChecksum::MD5_32String(const std::string& TheString, std::int32_t Length)  { return state_->StringMethod("md532string", TheString, Length); }
std::string QUVChecksum::MD5String(const std::string& TheString, std::int32_t Length)     { return state_->StringMethod("md5string", TheString, Length); }
std::string QUVChecksum::SHA1String(const std::string& TheString, std::int32_t Length)    { return state_->StringMethod("sha1string", TheString, Length); }
std::string QUVChecksum::SHA256String(const std::string& TheString, std::int32_t Length)  { return state_->StringMethod("sha256string", TheString, Length); }
std::string QUVChecksum::Adler32String(const std::string& TheString, std::int32_t Length) { return state_->StringMethod("adler32string", TheString, Length); }
std::string QUVChecksum::CRC32File(const std::string& InputFile)   { return state_->FileMethod("crc32file", InputFile); }
std::string QUVChecksum::MD5File(const std::string& InputFile)     { return state_->FileMethod("md5file", InputFile); }
std::string QUVChecksum::SHA1File(const std::string& InputFile)    { return state_->FileMethod("sha1file", InputFile); }
std::string QUVChecksum::SHA256File(const std::string& InputFile)  { return state_->FileMethod("sha256file", InputFile); }
std::string QUVChecksum::MD5_32file(const std::string& InputFile)  { return state_->FileMethod("md532file", InputFile); }
std::string QUVChecksum::QUV32file(const std::string& InputFile)   { return state_->FileMethod("quv32file", InputFile); }
std::string QUVChecksum::Adler32file(const std::string& InputFile) { return state_->FileMethod("adler32file", InputFile); }
// clang-format on

void QUVChecksum::NewCheckSumFile(const std::string& CheckSelection, const std::string& InputFile) {
  state_->NewCheckSumFile(CheckSelection, InputFile);
}
void QUVChecksum::PauseExecution() {
  state_->SendJobRequest("pause");
}
void QUVChecksum::ResumeExecution() {
  state_->SendJobRequest("resume");
}
void QUVChecksum::CancelExecution() {
  state_->SendJobRequest("cancel");
}

std::uint32_t QUVChecksum::Advise(QUVChecksumEvents& sink) {
  return state_->sinks.Connect(sink);
}
std::uint32_t QUVChecksum::Advise(QUVChecksumDispatchEvents& sink) {
  return state_->sinks.Connect(sink);
}
void QUVChecksum::Unadvise(std::uint32_t cookie) {
  state_->sinks.Disconnect(cookie);
}

void QUVChecksum::SetExtent(std::int32_t& widthTwips, std::int32_t& heightTwips) {
  heightTwips = kExtentTwips;
  widthTwips = kExtentTwips;
}

}  // namespace quv
