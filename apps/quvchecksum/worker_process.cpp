#include "worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <quvchecksum/QUVChecksum.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "checksum_host.h"
#include "worker_pool.h"
#include "worker_protocol.h"
#include "write_all.h"

namespace quvcli {
namespace {

constexpr int kTasksFd = 3;
constexpr int kResultsFd = 4;
constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kMd5 = 4;
constexpr std::size_t kMd5_32 = 5;

// A file from this size on, or whose length is not known, may take a while: the results
// before it are written first, so that the command can print them meanwhile. Files below it
// are read in the worker's batches.
constexpr std::uint64_t kLongFile = 1u << 20;

// The results not yet written to the command.
class ResultBatch {
 public:
  void Add(const WorkerResult& result) { EncodeResult(result, unsent_); }
  // False when the command is gone.
  bool Write() {
    if (!WriteAll(kResultsFd, unsent_.data(), unsent_.size())) return false;
    unsent_.clear();
    return true;
  }

 private:
  std::string unsent_;
};

// Sends the progress frames of a task while its long file runs as the control's job. A frame
// is small enough to go into the pipe whole (PIPE_BUF), after the results written before it;
// it is dropped when the pipe is full, so that a command busy elsewhere never holds the
// worker up for a figure that the next one replaces.
class ProgressReport {
 public:
  ProgressReport(ChecksumHost& host, const WorkerTask& task) : host_(host) {
    if (!task.progress) return;
    host_.SetJobProgress([id = task.id, last = std::uint64_t{0}](std::uint64_t bytes) mutable {
      if (bytes == last) return;
      last = bytes;
      pollfd room{kResultsFd, POLLOUT, 0};
      if (::poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) return;
      std::string frame;
      EncodeProgress({id, bytes}, frame);
      [[maybe_unused]] const bool sent = WriteAll(kResultsFd, frame.data(), frame.size());
    });
  }
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;
  ~ProgressReport() { host_.SetJobProgress({}); }

 private:
  ChecksumHost& host_;
};

// Standard error becomes a private file, emptied after each task into its result.
class CapturedErrors {
 public:
  CapturedErrors() {
    std::fflush(stderr);
    const int capture = ::memfd_create("quvchecksum-worker-messages", MFD_CLOEXEC);
    if (capture >= 0) {
      ::dup2(capture, STDERR_FILENO);
      ::close(capture);
    }
  }

  std::string Take() {
    std::string text;
    const off_t size = ::lseek(STDERR_FILENO, 0, SEEK_CUR);
    if (size <= 0) return text;
    text.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::pread(STDERR_FILENO, text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    [[maybe_unused]] const int truncated = ::ftruncate(STDERR_FILENO, 0);
    ::lseek(STDERR_FILENO, 0, SEEK_SET);
    return text;
  }
};

// The engine's own line about a file it cannot open goes nowhere (to standard error, with
// the rest of the debug texts, under QUVSUM_DEBUG=1), as in the command.
void QuietStandardOutput() {
  const char* debug = std::getenv("QUVSUM_DEBUG");
  if (debug != nullptr && std::strcmp(debug, "1") == 0) {
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return;
  }
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
}

FailureKind KindOf(FileFailure failure) {
  switch (failure) {
    case FileFailure::kNone:
      return FailureKind::kNone;
    case FileFailure::kChanged:
      return FailureKind::kChanged;
    default:
      return FailureKind::kUnreadable;
  }
}

// The input for a task's file as PrepareInput makes it, except that a FIFO, or a pseudo-file
// whose size says 0, is not read here: it gives its bytes once, and the command reads it.
enum class Opened { kInput, kFifo, kMissing };
Opened OpenInput(const WorkerTask& task, std::optional<PreparedInput>& input,
                 WorkerResult& result) {
  // A look by name first: opening a FIFO, even for an instant, would let its writer in.
  struct stat info;
  if (::stat(task.name.c_str(), &info) != 0) {
    if (errno == ENOENT && task.ignoreMissing) return Opened::kMissing;
    input.emplace(task.name, 0);  // the control says why
    return Opened::kInput;
  }
  if (S_ISFIFO(info.st_mode)) return Opened::kFifo;
  if (!S_ISREG(info.st_mode)) {
    input.emplace(task.name, 0);
    return Opened::kInput;
  }
  // O_NONBLOCK: no wait should a FIFO have taken the file's place since the look.
  const int fd = ::open(task.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    input.emplace(task.name, 0);
    return Opened::kInput;
  }
  if (HoldsMoreThanItsSize(fd, info)) {
    // A /proc file: read once, by the command, so that all its algorithms see one read.
    ::close(fd);
    return Opened::kFifo;
  }
  result.size = static_cast<std::uint64_t>(info.st_size);
  // Saturated beyond the year 2262, as the engine's batch gives times.
  const auto nanoseconds = [](const timespec& t) {
    const __int128 total = static_cast<__int128>(t.tv_sec) * 1000000000 + t.tv_nsec;
    return static_cast<std::int64_t>(std::clamp<__int128>(total, INT64_MIN, INT64_MAX));
  };
  result.identity = {static_cast<std::int64_t>(info.st_dev), static_cast<std::int64_t>(info.st_ino),
                     nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
  input.emplace(PreparedInput::Watched(fd, info, true));
  return Opened::kInput;
}

WorkerResult Compute(ChecksumHost& host, const WorkerTask& task, ResultBatch& batch) {
  WorkerResult result;
  result.id = task.id;
  std::optional<PreparedInput> input;
  const Opened opened = OpenInput(task, input, result);
  if (opened == Opened::kInput && (input->size() >= kLongFile || !input->IsWatched())) {
    batch.Write();  // a failed write is seen again with this task's result
  }
  switch (opened) {
    case Opened::kFifo:
      result.kind = ResultKind::kLocal;
      return result;
    case Opened::kMissing:
      result.kind = ResultKind::kMissing;
      return result;
    case Opened::kInput:
      break;
  }
  ProgressReport report(host, task);
  const auto algorithms = Algorithms();
  for (std::size_t i = 0; i < algorithms.size(); ++i) {
    if ((task.algorithms & (1u << i)) == 0) continue;
    if (i == kMd5_32 && !result.digests[kMd5].empty()) {
      // MD5_32 is the first eight digits of MD5: the file need not be read again for it.
      result.digests[i] = result.digests[kMd5].substr(0, algorithms[i].hexDigits);
      continue;
    }
    const std::optional<std::string> digest =
        host.FileChecksum(algorithms[i], *input, task.name, task.name);
    if (!digest) {
      result.failure = KindOf(host.LastFailure());
      break;
    }
    result.digests[i] = *digest;
  }
  return result;
}

// The result of a task; a failure of the control as a whole is one too, for the command to
// report where the task's line would have stood.
WorkerResult Answer(ChecksumHost& host, const WorkerTask& task, CapturedErrors& errors,
                    ResultBatch& batch) {
  WorkerResult result;
  try {
    result = Compute(host, task, batch);
    result.message = errors.Take();
    return result;
  } catch (const EngineUnavailable& failure) {
    result = WorkerResult{};
    result.kind = ResultKind::kEngineUnavailable;
    // The folder goes with the reason: the command names the folder this process tried.
    result.message = failure.folder + '\0' + failure.reason;
  } catch (const quv::ComponentError& error) {
    result = WorkerResult{};
    result.kind = ResultKind::kComponentError;
    result.number = static_cast<std::int32_t>(error.number());
    result.message = error.description();
  }
  result.id = task.id;
  errors.Take();
  return result;
}

// The results of `tasks`, which share one algorithm set: the files are read in one batch,
// and those that the batch does not finish take the single-file path (Answer), which says
// why they fail as it always does.
void AnswerAll(ChecksumHost& host, const std::vector<WorkerTask>& tasks, CapturedErrors& errors,
               ResultBatch& batch) {
  std::vector<std::string> names;
  for (const WorkerTask& task : tasks) names.push_back(task.name);
  std::vector<quv::FileChecksums> batched;
  try {
    batched = host.ChecksumFiles(names, tasks.front().algorithms, kLongFile);
  } catch (const EngineUnavailable&) {
  } catch (const quv::ComponentError&) {
    // Said by the first task's single-file path, as for a task of its own.
  }
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const WorkerTask& task = tasks[i];
    using Outcome = quv::FileChecksums::Outcome;
    if (i >= batched.size() ||
        (batched[i].outcome != Outcome::kDone && batched[i].outcome != Outcome::kChanged)) {
      batch.Add(Answer(host, task, errors, batch));
      continue;
    }
    const quv::FileChecksums& file = batched[i];
    WorkerResult result;
    result.id = task.id;
    result.size = file.size;
    result.identity = {static_cast<std::int64_t>(file.device),
                       static_cast<std::int64_t>(file.inode), file.modifiedNs, file.changedNs};
    if (file.outcome == Outcome::kChanged) {
      host.ReportChanged(task.name);
      result.failure = FailureKind::kChanged;
    } else {
      for (std::size_t a = 0; a < result.digests.size(); ++a) {
        if ((task.algorithms & (1u << a)) != 0) result.digests[a] = file.digests[a];
      }
    }
    result.message = errors.Take();
    batch.Add(result);
  }
}

}  // namespace

int RunWorker(int argc, char** argv) {
  // Gone with the command, even when it is killed; a command that went before this line
  // ran is noticed by the parent that changed.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc != 3 || std::to_string(::getppid()) != argv[2]) return 1;
  // Ctrl-C on the terminal is for the command: it stops the workers itself.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_IGN);
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
  ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
  ::signal(SIGTERM, SIG_DFL);

  CapturedErrors errors;
  QuietStandardOutput();
  quv::SetMessageBoxHandler([](const std::string& text) {
    std::fprintf(stderr, "quvchecksum: %s\n", text.c_str());
  });
  ChecksumHost host(false);

  std::string received;
  std::string block(kReadBlock, '\0');
  ResultBatch batch;
  for (;;) {
    const ssize_t got = ::read(kTasksFd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;  // the command is done with this worker, or gone
    received.append(block.data(), static_cast<std::size_t>(got));
    std::string_view pending(received);
    // The tasks at hand, in batches of consecutive tasks with the same algorithms.
    std::vector<WorkerTask> tasks;
    while (const auto frame = NextFrame(pending)) {
      std::optional<WorkerTask> task =
          frame->consumed > 0 ? DecodeTask(frame->payload) : std::nullopt;
      if (!task) return 1;
      pending.remove_prefix(frame->consumed);
      if (!tasks.empty() && tasks.front().algorithms != task->algorithms) {
        AnswerAll(host, tasks, errors, batch);
        tasks.clear();
        if (!batch.Write()) return 1;
      }
      tasks.push_back(std::move(*task));
    }
    received.erase(0, received.size() - pending.size());
    if (!tasks.empty()) {
      AnswerAll(host, tasks, errors, batch);
      if (!batch.Write()) return 1;
    }
  }
}

}  // namespace quvcli
