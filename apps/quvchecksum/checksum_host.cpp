#include "checksum_host.h"

#include <glib-unix.h>
#include <sys/stat.h>

#include <csignal>

#include "output_format.h"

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

constexpr std::int32_t kUserAbort = 9;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr char kUnreadable[] = "The input file could not be read";

// The engine opens the path it is given: standard input is the process's own.
std::string EnginePath(const std::string& path) {
  return path == "-" ? "/dev/stdin" : path;
}

// The size of a regular file; 0 for anything else (a pipe, a device, a missing file).
std::uint64_t RegularFileSize(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

std::string TrimmedRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

ChecksumHost::ChecksumHost(bool progressBar)
    : progressBar_(progressBar), loop_(g_main_loop_new(nullptr, FALSE)) {
  control_.Advise(*this);
  if (progressBar_) {
    static_assert(std::size(kStopSignals) == std::size(decltype(signalWatches_){}));
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      SignalWatch& watch = signalWatches_[i];
      watch = {this, kStopSignals[i], 0};
      watch.source = g_unix_signal_add(watch.signal, &ChecksumHost::OnSignal, &watch);
    }
  }
}

ChecksumHost::~ChecksumHost() {
  for (const SignalWatch& watch : signalWatches_) {
    if (watch.source != 0) g_source_remove(watch.source);
  }
  g_main_loop_unref(loop_);
}

std::optional<std::string> ChecksumHost::FileChecksum(const Algorithm& algorithm,
                                                      const std::string& path,
                                                      const std::string& label) {
  const std::string enginePath = EnginePath(path);
  const std::uint64_t size = progressBar_ ? RegularFileSize(enginePath) : 0;
  if (size >= kBackgroundMinimum) return RunJob(algorithm, path, label, size);
  return RunSynchronously(algorithm, path);
}

std::string ChecksumHost::TextChecksum(const Algorithm& algorithm, const std::string& text) {
  return (control_.*MethodsOf(algorithm).text)(text, static_cast<std::int32_t>(text.size()));
}

int ChecksumHost::StopSignal() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return stopSignal_;
}

std::optional<std::string> ChecksumHost::RunSynchronously(const Algorithm& algorithm,
                                                          const std::string& path) {
  job_ = Job{};
  const std::string result = (control_.*MethodsOf(algorithm).file)(EnginePath(path));
  if (job_.errorNumber != 0) {
    ReportFailure(path, job_.errorDescription);
    return std::nullopt;
  }
  return Accept(algorithm, path, result);
}

std::optional<std::string> ChecksumHost::RunJob(const Algorithm& algorithm, const std::string& path,
                                                const std::string& label, std::uint64_t size) {
  job_ = Job{};
  job_.running = true;
  bar_ = std::make_unique<TerminalProgress>(stderr, label, size);
  control_.NewCheckSumFile(std::string(algorithm.name), EnginePath(path));
  // A refused start ends with Finished at once, or (a job already running) with ErrorCode
  // alone; otherwise the ticks report the end.
  if (!job_.finished && job_.errorNumber == 0) g_main_loop_run(loop_);
  job_.running = false;
  bar_.reset();

  if (job_.errorNumber == kUserAbort && stopSignal_ == 0) {
    // Nobody cancelled: the engine stopped because it could not read the file.
    ReportFailure(path, kUnreadable);
    return std::nullopt;
  }
  if (job_.errorNumber != 0) {
    ReportFailure(path, job_.errorDescription);
    return std::nullopt;
  }
  return Accept(algorithm, path, job_.sum);
}

std::optional<std::string> ChecksumHost::Accept(const Algorithm& algorithm, const std::string& path,
                                                const std::string& result) {
  // The engine leaves its result area (blanks) untouched when it could not open or read the
  // file after the control's checks passed, e.g. when the file went away in between.
  const bool digest = result.size() == algorithm.hexDigits &&
                      result.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (digest) return result;
  ReportFailure(path, kUnreadable);
  return std::nullopt;
}

void ChecksumHost::ReportFailure(const std::string& path, const std::string& description) {
  std::fprintf(stderr, "quvchecksum: %s: %s\n", QuoteForMessage(path).c_str(),
               TrimmedRight(description).c_str());
  std::fflush(stderr);
}

void ChecksumHost::Finished(std::string& CheckSumString) {
  job_.finished = true;
  job_.sum = CheckSumString;
  if (job_.running) g_main_loop_quit(loop_);
}

void ChecksumHost::Progress(std::int32_t& Value) {
  if (bar_) bar_->Update(Value);
}

void ChecksumHost::ErrorCode(std::int32_t& ErrorNumber, std::string& ErrorDescription) {
  // The first error of a call is the one that ended it.
  if (job_.errorNumber != 0) return;
  job_.errorNumber = ErrorNumber;
  job_.errorDescription = ErrorDescription;
}

gboolean ChecksumHost::OnSignal(gpointer data) {
  const auto* watch = static_cast<const SignalWatch*>(data);
  ChecksumHost* host = watch->host;
  if (host->stopSignal_ == 0) host->stopSignal_ = watch->signal;  // the first one counts
  if (host->job_.running) host->control_.CancelExecution();
  return G_SOURCE_CONTINUE;
}

}  // namespace quvcli
