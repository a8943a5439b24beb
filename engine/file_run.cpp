#include "file_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "checksum32.h"
#include "hex_text.h"
#include "md5.h"
#include "sha1.h"
#include "sha256.h"
#include "string_input.h"

namespace quvsum {
namespace {

constexpr char kOpenErrorLine[] = "error opening input file \n";
constexpr char kReadErrorLine[] = "error reading input file \n";
constexpr auto kPausedBlockDelay = std::chrono::milliseconds(50);
// How long a stream is waited on before the run looks at the flags again.
constexpr int kStreamWaitMs = 50;

// The stream's buffer: 1 MiB, one for the whole process (only one run is under way at a
// time). Each read asks the kernel for as much as fits, so a file costs one system call per
// MiB rather than one per block; the 4096-byte blocks are then handed out of it in place.
constexpr std::size_t kStreamBufferBytes = std::size_t{1} << 20;
alignas(4096) std::uint8_t StreamBuffer[kStreamBufferBytes];

ReadCall readCall = ::read;

// The running state of each algorithm: a start, a step per block and a text at the end.
template <std::uint32_t (*Update)(std::uint32_t, const std::uint8_t*, std::uint32_t),
          std::uint32_t Start>
struct RunningSum {
  std::uint32_t value = Start;
  void Feed(const std::uint8_t* data, std::uint32_t length) { value = Update(value, data, length); }
  void Finish(char* text) { FormatHex32(value, text); }
};

template <class Context, void (*Init)(Context&),
          void (*Update)(Context&, const std::uint8_t*, std::uint32_t),
          void (*Final)(Context&, std::uint8_t*), std::size_t DigestBytes>
struct RunningDigest {
  Context context;
  RunningDigest() { Init(context); }
  void Feed(const std::uint8_t* data, std::uint32_t length) { Update(context, data, length); }
  void Finish(char* text) {
    std::uint8_t digest[DigestBytes];
    Final(context, digest);
    FormatHexBytes(digest, DigestBytes, text);
  }
};

using Adler32Run = RunningSum<Adler32Update, kAdler32Start>;
using Crc32Run = RunningSum<Crc32Update, kCrc32Start>;
using Quv32Run = RunningSum<Quv32Update, kQuv32Start>;
using Md5Run = RunningDigest<Md5Context, Md5Init, Md5Update, Md5Final, kMd5DigestBytes>;
using Sha1Run = RunningDigest<Sha1Context, Sha1Init, Sha1Update, Sha1Final, kSha1DigestBytes>;
using Sha256Run =
    RunningDigest<Sha256Context, Sha256Init, Sha256Update, Sha256Final, kSha256DigestBytes>;

void PrintLine(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

// A cancel is requested: "cancel" raises both flags, and the run's loop ends only when it
// finds both up.
bool CancelRequested(const JobState& job) {
  return job.pauseFlag.load(std::memory_order_relaxed) == 1 &&
         job.cancelFlag.load(std::memory_order_relaxed) == 1;
}

// An open file read as a byte stream over StreamBuffer, in blocks of kReadBlockBytes: each
// block is whole unless the end of the file comes first, as fread of a block gives it.
//
// Anything that is not a regular file (a FIFO, a pipe, a terminal, a device) is a stream: it
// stays non-blocking and is waited on in poll, in slices of kStreamWaitMs, so that a cancel
// reaches a run whose writer is silent, and the job's worker can be stopped at any time.
class InputFile {
 public:
  // NextBlock's results when it hands out no block.
  static constexpr long kReadFailed = -1;
  static constexpr long kCalledBack = -2;  // a cancel came while a stream gave nothing

  explicit InputFile(const JobState& job) : job_(job) {}
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Opens `path` for reading. A folder is refused, although Linux lets one be opened.
  // O_NONBLOCK keeps the opening of a FIFO without a writer from hanging; a regular file
  // reads blocking again, a stream keeps it.
  bool Open(const char* path) {
    if (path == nullptr) return false;
    do {
      fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return false;
    struct stat info;
    if (::fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode)) return false;
    if (!S_ISREG(info.st_mode)) {
      stream_ = true;
      return true;
    }
    size_ = info.st_size;
    // Read from start to end once: a larger read-ahead window for the kernel. Advice only.
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    const int flags = ::fcntl(fd_, F_GETFL);
    return flags >= 0 && ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0;
  }

  // The size when the file was opened; 0 where it cannot be measured.
  std::int64_t Size() const { return size_; }

  // Points `block` at the next block, valid until the next call, and returns its length: 0 at
  // the end of the file, kReadFailed on a read error, kCalledBack when a cancel came while a
  // stream had nothing to give. The end is not final: a file that has grown since gives more
  // blocks. A cancel that finds part of a block read hands that part out, so the checksum of
  // a cancelled run covers every byte taken from the stream.
  long NextBlock(const std::uint8_t*& block) {
    if (end_ - next_ < kReadBlockBytes) {
      const Fill fill = Refill();
      if (fill == Fill::kFailed) return kReadFailed;
      if (fill == Fill::kCalledBack && end_ == next_) return kCalledBack;
    }
    const std::size_t length = std::min(end_ - next_, kReadBlockBytes);
    block = StreamBuffer + next_;
    next_ += length;
    return static_cast<long>(length);
  }

 private:
  enum class Fill { kDone, kFailed, kCalledBack };

  // Moves the bytes not yet handed out (less than a block) to the front and reads until a
  // whole block is buffered or the end of the file is reached, asking each time for as much
  // as the buffer holds. A pipe gives what it has, so a writer is never waited on for more
  // than the block at hand.
  Fill Refill() {
    const std::size_t left = end_ - next_;
    std::memmove(StreamBuffer, StreamBuffer + next_, left);
    next_ = 0;
    end_ = left;
    while (end_ < kReadBlockBytes) {
      if (stream_) {
        const Fill wait = WaitForInput();
        if (wait != Fill::kDone) return wait;
      }
      const ssize_t got = readCall(fd_, StreamBuffer + end_, ReadRoom());
      if (got < 0 && errno == EINTR) continue;
      // Another reader of the same FIFO may have taken the bytes that poll announced.
      if (got < 0 && stream_ && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got < 0) return Fill::kFailed;
      if (got == 0) break;
      end_ += static_cast<std::size_t>(got);
    }
    return Fill::kDone;
  }

  // How much one read asks for. A paused run takes no more from a stream than completes the
  // block at hand: the rest stays in the pipe, and its writer is held back, as a paused run
  // goes on at one block per wait.
  std::size_t ReadRoom() const {
    if (stream_ && job_.pauseFlag.load(std::memory_order_relaxed) == 1) {
      return kReadBlockBytes - end_;
    }
    return kStreamBufferBytes - end_;
  }

  // Waits until the stream has bytes or has ended. A FIFO that no writer has opened yet is
  // waited on, never taken for empty input: read() would answer 0 at once, but poll reports
  // the end (POLLHUP) only once a writer has come and gone. Between slices of the wait the
  // run looks for a cancel.
  Fill WaitForInput() {
    pollfd entry{};
    entry.fd = fd_;
    entry.events = POLLIN;
    for (;;) {
      const int ready = ::poll(&entry, 1, kStreamWaitMs);
      // Readable, ended or failed: the read that follows tells which.
      if (ready > 0) return Fill::kDone;
      if (ready < 0 && errno != EINTR) return Fill::kFailed;
      if (CancelRequested(job_)) return Fill::kCalledBack;
    }
  }

  const JobState& job_;
  int fd_ = -1;
  bool stream_ = false;
  std::int64_t size_ = 0;
  std::size_t next_ = 0;  // the stream's position in StreamBuffer
  std::size_t end_ = 0;   // the end of the bytes read into StreamBuffer
};

template <class Run>
RunResult RunFile(const char* path, void* output, bool md532Form) {
  JobState& job = Job();
  Run run;
  InputFile file(job);
  if (!file.Open(path)) {
    PrintLine(kOpenErrorLine);
    return kRunFailed;
  }
  job.fileSize.store(file.Size(), std::memory_order_relaxed);
  job.bytesDone.store(0, std::memory_order_relaxed);

  RunResult result = kRunCompleted;
  for (;;) {
    if (job.pauseFlag.load(std::memory_order_relaxed) == 1) {
      std::this_thread::sleep_for(kPausedBlockDelay);
      if (job.cancelFlag.load(std::memory_order_relaxed) == 1) {
        result = kRunCancelled;
        break;
      }
    }
    const std::uint8_t* block = nullptr;
    const long got = file.NextBlock(block);
    if (got == InputFile::kCalledBack) continue;  // the look at the flags ends the run
    if (got < 0) {
      // A read error is not the end of the file: no checksum of a part is reported.
      PrintLine(kReadErrorLine);
      return kRunFailed;
    }
    if (got == 0) break;
    job.bytesDone.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    run.Feed(block, static_cast<std::uint32_t>(got));
  }

  char text[kDigestTextBytes];
  run.Finish(text);
  if (md532Form) {
    WriteMd532Text(text, output, 16);
  } else {
    WriteText(output, text);
  }
  return result;
}

}  // namespace

void SetReadCallForTesting(ReadCall call) {
  readCall = call != nullptr ? call : ::read;
}

RunResult FileRun(Algorithm algorithm, const char* path, void* output) {
  switch (algorithm) {
    case Algorithm::kAdler32:
      return RunFile<Adler32Run>(path, output, false);
    case Algorithm::kCrc32:
      return RunFile<Crc32Run>(path, output, false);
    case Algorithm::kSha256:
      return RunFile<Sha256Run>(path, output, false);
    case Algorithm::kSha1:
      return RunFile<Sha1Run>(path, output, false);
    case Algorithm::kMd5:
      return RunFile<Md5Run>(path, output, false);
    case Algorithm::kMd5_32:
      return RunFile<Md5Run>(path, output, true);
    case Algorithm::kQuv32:
      return RunFile<Quv32Run>(path, output, false);
  }
  return kRunFailed;
}

}  // namespace quvsum
