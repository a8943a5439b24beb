#include "file_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "algorithms/checksum32.h"
#include "algorithms/hex_text.h"
#include "algorithms/md5.h"
#include "algorithms/sha1.h"
#include "algorithms/sha256.h"
#include "algorithms/string_input.h"

namespace quvsum {
namespace {

constexpr char kOpenErrorLine[] = "error opening input file \n";
constexpr char kReadErrorLine[] = "error reading input file \n";
constexpr auto kPausedBlockDelay = std::chrono::milliseconds(50);
// How long a stream is waited on before the run looks at the flags again.
constexpr int kStreamWaitMs = 50;

// The read buffers: kSlotCount slots of 1 MiB, one set for the whole process (only one run
// is under way at a time). Each read asks the kernel for as much as a slot holds, so a file
// costs one system call per MiB rather than one per block; the 4096-byte blocks are then
// handed out of a slot in place. A stream, and a file too small to gain from reading ahead,
// use the first slot alone; a larger regular file is read into the slots in turn by a reader
// thread while the run's own thread digests the slot before (see ReadAhead).
constexpr std::size_t kSlotBytes = std::size_t{1} << 20;
constexpr std::size_t kSlotCount = 3;
static_assert(kSlotBytes % kReadBlockBytes == 0, "a full slot holds whole blocks");
alignas(4096) std::uint8_t SlotStorage[kSlotCount][kSlotBytes];
std::uint8_t* const StreamBuffer = SlotStorage[0];
constexpr std::size_t kStreamBufferBytes = kSlotBytes;

// From this size on, a regular file is read ahead: below it, the thread's start and the
// hand-overs cost more than the overlap of one slot's copy with its digest saves.
constexpr std::int64_t kReadAheadMinBytes = 2 * static_cast<std::int64_t>(kSlotBytes);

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

// Reads a large regular file into the slots on a thread of its own, while the run's thread
// digests the slots filled before, so that the kernel's copy out of the page cache (or the
// wait for the disk) overlaps the digest instead of adding to it.
//
// Each slot is filled to the brim unless a read gives 0 (the end of the file) or fails, so
// only the last slot of the file, or a failed one, holds part of a block. A slot ended by the
// end of the file is not the end of the run: the reader reads on, and a file that has grown
// since gives more slots, as a stream does; an empty slot that ended is the end. The reader
// stops after that slot or a failed one.
//
// Threads: Start, Next, Release and Stop are called on the run's thread; the reader fills the
// slots. Stop (and the destructor) joins the reader, so no reader outlives its run: the job's
// worker, and with it the unloading of the engine, waits for both.
class ReadAhead {
 public:
  struct Slot {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    bool ended = false;   // a read gave 0 before the slot was full
    bool failed = false;  // a read failed; `length` bytes came before it
  };

  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() { Stop(); }

  // Starts reading `fd` from where it stands; false when no thread could be had.
  bool Start(int fd) {
    fd_ = fd;
    try {
      reader_ = std::thread(&ReadAhead::ReaderBody, this);
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Waits for the next slot in the file's order. It stays the reader's to leave alone until
  // Release.
  Slot Next() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [this] { return filled_ > released_; });
    return slots_[released_ % kSlotCount];
  }

  void Release() {
    {
      std::lock_guard hold(lock_);
      ++released_;
    }
    changed_.notify_one();
  }

  // Ends the reader, at once when it waits for a slot, else after the read at hand.
  void Stop() {
    if (!reader_.joinable()) return;
    {
      std::lock_guard hold(lock_);
      stop_ = true;
    }
    changed_.notify_one();
    reader_.join();
  }

 private:
  void ReaderBody() {
    for (std::size_t index = 0;; ++index) {
      {
        std::unique_lock hold(lock_);
        changed_.wait(hold, [&] { return stop_ || index - released_ < kSlotCount; });
        if (stop_) return;
      }
      std::uint8_t* buffer = SlotStorage[index % kSlotCount];
      Slot slot;
      slot.data = buffer;
      while (slot.length < kSlotBytes) {
        const ssize_t got = readCall(fd_, buffer + slot.length, kSlotBytes - slot.length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          slot.failed = true;
          break;
        }
        if (got == 0) {
          slot.ended = true;
          break;
        }
        slot.length += static_cast<std::size_t>(got);
      }
      {
        std::lock_guard hold(lock_);
        slots_[index % kSlotCount] = slot;
        filled_ = index + 1;
      }
      changed_.notify_one();
      if (slot.failed || (slot.ended && slot.length == 0)) return;
    }
  }

  int fd_ = -1;
  std::mutex lock_;
  // One condition for both sides: the reader waits only while every slot is full, the run
  // only while none is, so at most one of them waits at a time.
  std::condition_variable changed_;
  std::size_t filled_ = 0;    // slots the reader has filled since the start
  std::size_t released_ = 0;  // slots the run has given back
  bool stop_ = false;
  Slot slots_[kSlotCount];
  std::thread reader_;
};

// An open file read as a byte stream, in blocks of kReadBlockBytes: each block is whole unless
// the end of the file comes first, as fread of a block gives it.
//
// Anything that is not a regular file (a FIFO, a pipe, a terminal, a device) is a stream: it
// stays non-blocking and is waited on in poll, in slices of kStreamWaitMs, so that a cancel
// reaches a run whose writer is silent, and the job's worker can be stopped at any time.
// Streams and small files are read on the run's own thread into StreamBuffer; a regular file
// of kReadAheadMinBytes or more is read ahead (see ReadAhead). The blocks, the counts and the
// errors are the same either way.
class InputFile {
 public:
  // NextBlock's results when it hands out no block.
  static constexpr long kReadFailed = -1;
  static constexpr long kCalledBack = -2;  // a cancel came while a stream gave nothing

  explicit InputFile(const JobState& job) : job_(job) {}
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() {
    readAhead_.Stop();  // before the close: the reader may still be reading
    if (fd_ >= 0) ::close(fd_);
  }

  // Opens `path` for reading. A folder is refused, although Linux lets one be opened.
  // O_NONBLOCK keeps the opening of a FIFO without a writer from hanging; a stream keeps it.
  // A regular file reads blocking: Linux ignores the flag for the files of ordinary file
  // systems, so it is cleared only where a read answers EAGAIN (a pseudo-file of /proc or
  // /sys, a FUSE file), or before the reader starts.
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
    // Read from start to end once: a larger read-ahead window for the kernel, where the file
    // takes more than one read. Advice only.
    if (size_ > static_cast<std::int64_t>(kSlotBytes)) {
      ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    if (size_ >= kReadAheadMinBytes) {
      if (!ReadBlocking()) return false;
      // Without a thread, the file is read on the run's thread.
      ahead_ = readAhead_.Start(fd_);
    }
    return true;
  }

  // The size when the file was opened; 0 where it cannot be measured.
  std::int64_t Size() const { return size_; }

  // Points `block` at the next block, valid until the next call, and returns its length: 0 at
  // the end of the file, kReadFailed on a read error, kCalledBack when a cancel came while a
  // stream had nothing to give. The end is not final: a file that has grown since gives more
  // blocks. A cancel that finds part of a block read hands that part out, so the checksum of
  // a cancelled run covers every byte taken from the stream.
  long NextBlock(const std::uint8_t*& block) {
    if (ahead_) return NextBlockAhead(block);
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

  // NextBlock over the reader's slots. A full slot holds whole blocks; a slot that ended
  // hands out its last part as a short block; a failed one hands out its whole blocks, then
  // fails, as a read error after them fails the stream.
  long NextBlockAhead(const std::uint8_t*& block) {
    for (;;) {
      if (!holding_) {
        slot_ = readAhead_.Next();
        next_ = 0;
        holding_ = true;
      }
      const std::size_t left = slot_.length - next_;
      if (left >= kReadBlockBytes || (left > 0 && !slot_.failed)) {
        const std::size_t length = std::min(left, kReadBlockBytes);
        block = slot_.data + next_;
        next_ += length;
        return static_cast<long>(length);
      }
      if (slot_.failed) return kReadFailed;
      if (slot_.ended && slot_.length == 0) return 0;
      readAhead_.Release();
      holding_ = false;
    }
  }

  // Moves the bytes not yet handed out (less than a block) to the front and reads until a
  // whole block is buffered or the end of the file is reached, asking each time for as much
  // as the buffer holds. A pipe gives what it has, so a writer is never waited on for more
  // than the block at hand.
  //
  // A regular file that gives less than asked once the size it had at the opening is read has
  // met its end: the read that would only confirm it is saved (it costs as much as the
  // digest of a small file). A file that has grown before that read gives more than its old
  // size, and is read on. A file whose size was 0 is read until a read gives nothing: the
  // pseudo-files of /proc and /sys, and some FUSE files, say 0 and hold more, a read at a
  // time.
  Fill Refill() {
    const std::size_t left = end_ - next_;
    std::memmove(StreamBuffer, StreamBuffer + next_, left);
    next_ = 0;
    end_ = left;
    while (end_ < kReadBlockBytes && !ended_) {
      if (stream_) {
        const Fill wait = WaitForInput();
        if (wait != Fill::kDone) return wait;
      }
      const std::size_t room = ReadRoom();
      const ssize_t got = readCall(fd_, StreamBuffer + end_, room);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Another reader of the same FIFO may have taken the bytes that poll announced.
        if (stream_) continue;
        if (ReadBlocking()) continue;
      }
      if (got < 0) return Fill::kFailed;
      if (got == 0) break;
      end_ += static_cast<std::size_t>(got);
      position_ += static_cast<std::uint64_t>(got);
      ended_ = !stream_ && size_ > 0 && static_cast<std::size_t>(got) < room &&
               position_ >= static_cast<std::uint64_t>(size_);
    }
    return Fill::kDone;
  }

  // Clears O_NONBLOCK, the only status flag asked for besides O_RDONLY.
  bool ReadBlocking() { return ::fcntl(fd_, F_SETFL, 0) == 0; }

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
  std::size_t next_ = 0;  // the position in StreamBuffer, or in the slot held
  std::size_t end_ = 0;   // the end of the bytes read into StreamBuffer
  std::uint64_t position_ = 0;  // the bytes read into StreamBuffer since the opening
  bool ended_ = false;          // a regular file's end has been met; no more reads
  bool ahead_ = false;    // read by readAhead_
  bool holding_ = false;  // slot_ is the run's, taken from readAhead_ and not yet released
  ReadAhead::Slot slot_;
  ReadAhead readAhead_;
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
  std::uint64_t bytesDone = 0;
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
    // The run is the counter's only writer while it lasts: a store, not a locked add.
    bytesDone += static_cast<std::uint64_t>(got);
    job.bytesDone.store(bytesDone, std::memory_order_relaxed);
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
