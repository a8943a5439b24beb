#include "checksum_host.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "output_format.h"
#include "quvchecksum/EngineCopy.h"
#include "stop_signals.h"

namespace quvcli {
namespace {

using FileMethod = std::string (quv::QUVChecksum::*)(const std::string&);
using StringMethod = std::string (quv::QUVChecksum::*)(const std::string&, std::int32_t);

struct Methods {
  FileMethod file;
  StringMethod text;
};

// In the order of Algorithms().
constexpr Methods kMethods[] = {
    {&quv::QUVChecksum::Adler32file, &quv::QUVChecksum::Adler32String},
    {&quv::QUVChecksum::CRC32File, &quv::QUVChecksum::CRC32String},
    {&quv::QUVChecksum::SHA256File, &quv::QUVChecksum::SHA256String},
    {&quv::QUVChecksum::SHA1File, &quv::QUVChecksum::SHA1String},
    {&quv::QUVChecksum::MD5File, &quv::QUVChecksum::MD5String},
    {&quv::QUVChecksum::MD5_32file, &quv::QUVChecksum::MD5_32String},
    {&quv::QUVChecksum::QUV32file, &quv::QUVChecksum::QUV32String},
};
static_assert(std::size(kMethods) == 7);

const Methods& MethodsOf(const Algorithm& algorithm) {
  return kMethods[&algorithm - Algorithms().data()];
}

constexpr std::int32_t kInvalidPath = quv::kInputFileInvalid;
// The line of a stream: drawn from this many bytes on, as for a file's job, and redrawn
// (and a stop signal looked for) this often.
constexpr std::uint64_t kStreamLineMinimum = 16u << 20;
constexpr int kStreamRedrawMilliseconds = 250;
using quv::kUserAbort;
// Not one of the control's numbers: the engine could not read what the control's checks
// had let through (it went away in between, or fails part of the way).
constexpr std::int32_t kUnreadable = -1;
constexpr char kUnreadableText[] = "The input file could not be read";

std::string TrimmedRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Why the system does not let `path` be read, in strerror's words; empty when it does.
std::string SystemReason(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  std::string reason;
  struct stat info;
  char byte;
  if (::fstat(fd, &info) != 0) {
    reason = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    reason = std::strerror(EISDIR);
  } else if (S_ISREG(info.st_mode) && ::read(fd, &byte, 1) < 0) {
    reason = std::strerror(errno);
  }
  ::close(fd);
  return reason;
}

}  // namespace

ChecksumHost::ChecksumHost(bool progressBar)
    : progressBar_(progressBar), loop_(g_main_loop_new(nullptr, FALSE)) {
  control_.Advise(*this);
  previousMessageBox_ =
      quv::SetMessageBoxHandler([this](const std::string& text) { messages_.push_back(text); });
}

ChecksumHost::~ChecksumHost() {
  quv::SetMessageBoxHandler(std::move(previousMessageBox_));
  g_main_loop_unref(loop_);
}

std::optional<PreparedInput> ChecksumHost::Prepare(const std::string& name,
                                                   const std::string& label) {
  std::optional<PreparedInput> input = PrepareInput(name, progressBar_, label);
  lastFailure_ = input ? FileFailure::kNone : FileFailure::kUnreadable;
  return input;
}

std::optional<std::string> ChecksumHost::FileChecksum(const Algorithm& algorithm,
                                                      const PreparedInput& input,
                                                      const std::string& name,
                                                      const std::string& label) {
  lastFailure_ = FileFailure::kUnreadable;
  std::optional<std::string> digest = (progressBar_ || jobProgress_) &&
                                              input.size() >= kBackgroundMinimum
                                          ? RunJob(algorithm, input, name, label)
                                          : RunSynchronously(algorithm, input, name);
  if (!digest) return std::nullopt;
  if (input.Changed()) {
    ReportChanged(name);
    return std::nullopt;
  }
  lastFailure_ = FileFailure::kNone;
  return digest;
}

std::string ChecksumHost::TextChecksum(const Algorithm& algorithm, const std::string& text) {
  const std::string digest =
      (control_.*MethodsOf(algorithm).text)(text, static_cast<std::int32_t>(text.size()));
  ThrowIfEngineUnavailable();
  return digest;
}

std::vector<quv::FileChecksums> ChecksumHost::ChecksumFiles(const std::vector<std::string>& names,
                                                            std::uint32_t algorithms,
                                                            std::uint64_t largeFrom,
                                                            unsigned threads,
                                                            bool handOverStreams) {
  quv::BatchProgress progress;
  quv::BatchOptions options;
  options.largeFrom = largeFrom;
  options.threads = threads;
  options.handOverStreams = handOverStreams;
  options.progress = &progress;
  std::vector<quv::FileChecksums> results;
  {
    // A stop signal cancels the batch within a round of its reads; the caller then ends.
    StopScope stoppable(&progress);
    results = control_.ChecksumFiles(names, algorithms, options);
  }
  ThrowIfEngineUnavailable();
  return results;
}

std::optional<quv::FileChecksums> ChecksumHost::StreamChecksums(int fd, std::uint32_t algorithms,
                                                                const std::string& name,
                                                                const std::string& label) {
  quv::BatchProgress progress;
  quv::BatchOptions options;
  options.progress = &progress;
  std::optional<quv::FileChecksums> result;
  {
    // From here a stop signal cancels the read, and the command waits for its end.
    StopScope stoppable(&progress);
    std::atomic<bool> done{false};
    // Draws the line while this thread waits in the engine; where no thread can be had, the
    // stream is read without it.
    std::thread drawer;
    if (progressBar_) {
      try {
        drawer = std::thread([&] {
          std::unique_ptr<CopyProgress> line;
          while (!done.load()) {
            // Woken by a stop signal to draw no more; once one is noted its descriptor
            // stays readable, and the wait is a plain one until the read has ended.
            pollfd stop{PendingStopSignal() == 0 ? StopSignalFd() : -1, POLLIN, 0};
            ::poll(&stop, 1, kStreamRedrawMilliseconds);
            const std::uint64_t bytes = progress.BytesDone();
            if (!line && bytes >= kStreamLineMinimum && !done.load()) {
              line = std::make_unique<CopyProgress>(stderr, label);
            }
            if (line) line->Update(bytes);
          }
        });
      } catch (const std::system_error&) {
      }
    }
    const auto stopDrawing = [&] {
      done = true;
      if (drawer.joinable()) drawer.join();
    };
    try {
      result = control_.ChecksumStream(fd, algorithms, options);
    } catch (...) {
      stopDrawing();
      throw;
    }
    stopDrawing();
  }
  ThrowIfEngineUnavailable();
  lastFailure_ = FileFailure::kUnreadable;
  if (PendingStopSignal() != 0 || result->outcome == quv::FileChecksums::Outcome::kNotRun) {
    return std::nullopt;
  }
  if (result->outcome != quv::FileChecksums::Outcome::kDone) {
    std::fprintf(stderr, "quvchecksum: %s: %s\n", QuoteForMessage(name).c_str(),
                 std::strerror(result->error));
    std::fflush(stderr);
    return std::nullopt;
  }
  lastFailure_ = FileFailure::kNone;
  return result;
}

void ChecksumHost::ReportChanged(const std::string& name) {
  // As tar says it; the digest mixes what the file was and what it became.
  lastFailure_ = FileFailure::kChanged;
  std::fprintf(stderr, "quvchecksum: %s: file changed as we read it\n",
               QuoteForMessage(name).c_str());
  std::fflush(stderr);
}

int ChecksumHost::StopSignal() const {
  return PendingStopSignal();
}

std::optional<std::string> ChecksumHost::RunSynchronously(const Algorithm& algorithm,
                                                          const PreparedInput& input,
                                                          const std::string& name) {
  job_ = Job{};
  const std::string result = (control_.*MethodsOf(algorithm).file)(input.path());
  ThrowIfEngineUnavailable();
  if (job_.errorNumber != 0) {
    ReportFailure(input, name, job_.errorNumber, job_.errorDescription);
    return std::nullopt;
  }
  return Accept(algorithm, input, name, result);
}

std::optional<std::string> ChecksumHost::RunJob(const Algorithm& algorithm,
                                                const PreparedInput& input, const std::string& name,
                                                const std::string& label) {
  job_ = Job{};
  job_.running = true;
  cancelled_ = false;
  job_.size = input.size();
  if (progressBar_) bar_ = std::make_unique<TerminalProgress>(stderr, label, input.size());
  {
    // From here a stop signal cancels the job, and the command waits for the job's end.
    StopScope stoppable;
    const guint stopWatch = StopSignalFd() >= 0 ? g_unix_fd_add(StopSignalFd(), G_IO_IN,
                                                                &ChecksumHost::OnStopSignal, this)
                                                : 0;
    control_.NewCheckSumFile(std::string(algorithm.name), input.path());
    // A refused start ends with Finished at once, or (a job already running) with ErrorCode
    // alone; otherwise the ticks report the end.
    if (messages_.empty() && !job_.finished && job_.errorNumber == 0) g_main_loop_run(loop_);
    if (stopWatch != 0 && !cancelled_) g_source_remove(stopWatch);
  }
  job_.running = false;
  bar_.reset();
  ThrowIfEngineUnavailable();

  if (job_.errorNumber == kUserAbort && !cancelled_) {
    // Nobody cancelled: the engine could not read the file, or could not start the job's
    // thread (a process limit). Read here, without a bar, the file gives its checksum or says
    // why it cannot.
    return RunSynchronously(algorithm, input, name);
  }
  if (job_.errorNumber != 0) {
    ReportFailure(input, name, job_.errorNumber, job_.errorDescription);
    return std::nullopt;
  }
  return Accept(algorithm, input, name, job_.sum);
}

std::optional<std::string> ChecksumHost::Accept(const Algorithm& algorithm,
                                                const PreparedInput& input, const std::string& name,
                                                const std::string& result) {
  // The engine leaves its result area (blanks) untouched when it could not open or read the
  // file after the control's checks passed, e.g. when the file went away in between.
  const bool digest = result.size() == algorithm.hexDigits &&
                      result.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (digest) return result;
  ReportFailure(input, name, kUnreadable, kUnreadableText);
  return std::nullopt;
}

void ChecksumHost::ReportFailure(const PreparedInput& input, const std::string& name,
                                 std::int32_t number, const std::string& description) {
  // The system's reason alone, in sha256sum's words ("notes.txt: Permission denied"); the
  // control's description only when the system lets the file be read (it went away and
  // came back, or the engine failed part of the way through it).
  std::string text;
  if (number == kInvalidPath || number == kUnreadable || number == quv::kInputFileEmpty) {
    text = SystemReason(input.path());
  }
  if (text.empty()) text = TrimmedRight(description);
  std::fprintf(stderr, "quvchecksum: %s: %s\n", QuoteForMessage(name).c_str(), text.c_str());
  std::fflush(stderr);
}

void ChecksumHost::ThrowIfEngineUnavailable() {
  if (messages_.empty()) return;
  EngineUnavailable failure{TrimmedRight(messages_.front()), quv::EngineCopyFolder()};
  messages_.clear();
  // The box says only that it failed; the deployment kept why (a full or noexec folder, the
  // loader's message), which is what a user can act on.
  if (const std::string reason = quv::EngineFailureReason(); !reason.empty()) {
    failure.reason += " (" + reason + ")";
  }
  throw failure;
}

void ChecksumHost::Finished(std::string& CheckSumString) {
  job_.finished = true;
  job_.sum = CheckSumString;
  if (job_.running) g_main_loop_quit(loop_);
}

void ChecksumHost::Progress(std::int32_t& Value) {
  // The control closes a job that ended in an error with Progress 100 as well: the bar
  // keeps what the job had done.
  if (job_.errorNumber != 0) return;
  if (bar_) bar_->Update(Value);
  if (jobProgress_ && job_.running) {
    jobProgress_(job_.size * static_cast<std::uint64_t>(std::clamp(Value, 0, 100)) / 100);
  }
}

void ChecksumHost::ErrorCode(std::int32_t& ErrorNumber, std::string& ErrorDescription) {
  // The first error of a call is the one that ended it.
  if (job_.errorNumber != 0) return;
  job_.errorNumber = ErrorNumber;
  job_.errorDescription = ErrorDescription;
  if (bar_ && ErrorNumber == kUserAbort) bar_->Stop(cancelled_ ? "cancelled" : "failed");
}

gboolean ChecksumHost::OnStopSignal(gint, GIOCondition, gpointer self) {
  auto* host = static_cast<ChecksumHost*>(self);
  host->cancelled_ = true;
  if (host->bar_) host->bar_->Stop("cancelling");
  host->control_.CancelExecution();
  return G_SOURCE_REMOVE;  // the descriptor stays readable: one cancel is enough
}

}  // namespace quvcli
