#include "file_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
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

// One read buffer for the whole process; only one run is under way at a time.
alignas(64) std::uint8_t ReadBuffer[kReadBlockBytes];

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

// Owns an open descriptor.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Opens `path` for reading. A folder is refused, although Linux lets one be opened.
  // O_NONBLOCK keeps the opening of a FIFO without a writer from hanging; reads block again.
  bool Open(const char* path) {
    if (path == nullptr) return false;
    do {
      fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return false;
    struct stat info;
    if (::fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode)) return false;
    size_ = S_ISREG(info.st_mode) ? info.st_size : 0;
    const int flags = ::fcntl(fd_, F_GETFL);
    return flags >= 0 && ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0;
  }

  // The size when the file was opened; 0 where it cannot be measured.
  std::int64_t Size() const { return size_; }

  // Fills up to `capacity` bytes, as a byte stream would; 0 at the end, -1 on a read error.
  long Read(std::uint8_t* buffer, std::size_t capacity) {
    std::size_t filled = 0;
    while (filled < capacity) {
      const ssize_t got = ::read(fd_, buffer + filled, capacity - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    return static_cast<long>(filled);
  }

 private:
  int fd_ = -1;
  std::int64_t size_ = 0;
};

template <class Run>
RunResult RunFile(const char* path, void* output, bool md532Form) {
  JobState& job = Job();
  Run run;
  InputFile file;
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
    const long got = file.Read(ReadBuffer, sizeof(ReadBuffer));
    if (got < 0) {
      // A read error is not the end of the file: no checksum of a part is reported.
      PrintLine(kReadErrorLine);
      return kRunFailed;
    }
    if (got == 0) break;
    job.bytesDone.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    run.Feed(ReadBuffer, static_cast<std::uint32_t>(got));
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
