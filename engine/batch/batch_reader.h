#pragma once
// BatchReader: opens, sizes, reads and closes many files at once and hands their bytes to a
// consumer, for runs over trees of small files where the system calls around each file cost
// more than its digest.
//
// Two back ends, chosen once when the reader is made:
//   "io_uring"  a ring kept for the reader's life; each round submits one step of every file
//               in flight (its open, a read, or its close) and waits for all of them, so a
//               round of 16 files costs one io_uring_enter instead of 16 system calls.
//   "plain"     the same steps as openat, read and close, one call each. Used where io_uring
//               cannot be had (a kernel without it or without the operations used,
//               io_uring_disabled, a seccomp filter that refuses it), and where the
//               environment variable QUVSUM_BATCH_IO is "plain" (read once per process), so
//               tests and benchmarks run both on one machine.
// Both take the same steps in the same rounds and look at each descriptor with fstat
// between rounds (after its open and after its last read), so they deliver the same pieces
// and the same ends; only the number of system calls differs.
//
// What a file gives, as a single-file run reads it:
// - The size and the identity come from the descriptor that is read, never from a path
//   looked at earlier. Files are opened O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, so
//   the opening of a FIFO without a writer does not hang.
// - A folder fails with EISDIR (Linux lets one be opened).
// - Anything that is not a regular file (FIFO, device, socket) is not read here: its end
//   says kNotRegular and hands over its open descriptor, so the caller reads it once, as a
//   stream, on the single-file path. Not a byte of it is taken here.
// - A regular file of more than largeBytes is not read here either: its end says kLarge and
//   hands over its descriptor (at offset 0, still O_NONBLOCK) for the single-stream path with
//   read-ahead, where one large file gains nothing from a batch.
// - Any other regular file is read in pieces of up to kBatchSlotBytes. A file whose size was
//   0 is read until a read gives nothing (files of /proc and /sys hold more than they say);
//   a file of positive size is read until that size is reached, reading on after a short
//   read, or until a read gives nothing. Every read names its offset (the bytes delivered so
//   far), so a file whose position a read fails to move cannot be read forever; a file that
//   refuses offsets (ESPIPE at its first read) is read at its position. A read that
//   answers EAGAIN (a /proc file, a FUSE file under O_NONBLOCK) is repeated once the
//   descriptor reads blocking.
// - After the last read the descriptor is looked at again; when its size, mtime or ctime
//   differ from those at the opening, the end says `changed`, with both identities, so the
//   caller can say the file changed as it was read. A file that grew during its reads is
//   delivered up to the size it had at the opening; one that shrank, up to where it ended.
// - Any failure (open, either look, read) ends the file with its errno. Pieces
//   delivered before a failure are no result: a consumer drops what it made of them.
//
// Memory: kMaxBatchFiles slot buffers of kBatchSlotBytes, mapped when the reader is made; no
// allocation per file or per run. Descriptors: never more open at once than batchFiles (the
// ring's own aside); those handed over are the caller's from the end record on. An open that
// answers EMFILE or ENFILE while this reader holds other descriptors is tried again later
// with fewer files in flight for the rest of the run; with none held, the file fails with
// that errno.
//
// Threads: Run and the consumer's calls happen on the thread that calls Run; BytesRead may be
// read from any thread while it runs. One Run at a time per reader.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quvsum {

// 16 files in flight fill the 16 lanes of the widest kernels, and their 512 KiB of pieces
// stay in the core's L2 cache from the kernel's copy to the digest (measured here: 64 files
// of 128 KiB, 8 MiB in flight, cost 5 to 10 % more on files of 512 KiB).
inline constexpr std::size_t kMaxBatchFiles = 16;
inline constexpr std::size_t kBatchSlotBytes = std::size_t{32} << 10;
inline constexpr std::uint64_t kDefaultLargeBytes = std::uint64_t{1} << 20;

enum class BatchIo : std::uint8_t {
  kAuto,   // io_uring where it can be had and QUVSUM_BATCH_IO is not "plain"
  kPlain,  // plain system calls, whatever the machine offers
};

struct BatchOptions {
  BatchIo io = BatchIo::kAuto;
  // Files in flight at once, 1 to kMaxBatchFiles.
  std::size_t batchFiles = kMaxBatchFiles;
  // Regular files larger than this are handed over, not read.
  std::uint64_t largeBytes = kDefaultLargeBytes;
};

// What fstat said of an open descriptor.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtimeSeconds = 0;
  std::int64_t ctimeSeconds = 0;
  std::uint32_t mtimeNanoseconds = 0;
  std::uint32_t ctimeNanoseconds = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The type (S_IFMT bits) and identity of what `fd` is open on; an errno when fstat fails.
int Look(int fd, mode_t& type, FileIdentity& identity);

enum class BatchFileKind : std::uint8_t {
  kRead,        // read here: its pieces came before, unless `error` is set
  kNotRegular,  // a FIFO, device or socket: `fd` is handed over, nothing was read
  kLarge,       // a regular file of more than largeBytes: `fd` is handed over, nothing read
};

struct BatchFileEnd {
  std::size_t index = 0;  // into the paths given to Run
  BatchFileKind kind = BatchFileKind::kRead;
  // 0, or why the file failed (ECANCELED when the run was cancelled while it was in flight).
  int error = 0;
  // With kNotRegular or kLarge, the open descriptor, which the caller must close; else -1.
  int fd = -1;
  std::uint64_t bytes = 0;  // delivered in pieces
  bool changed = false;     // size, mtime or ctime differ between `atOpen` and `atEnd`
  FileIdentity atOpen;      // set once the descriptor could be looked at
  FileIdentity atEnd;       // set with kRead and no error
};

// The receiver of a run's bytes. Pieces of different files may interleave; each file's pieces
// come in its order, followed by exactly one End. A file that cannot be opened has an End
// and no pieces.
class BatchConsumer {
 public:
  // `data` is valid until RoundEnd returns: the pieces of one round (at most one per file in
  // flight) can be held together, for example in hashing lanes, without a copy.
  virtual void Piece(std::size_t index, const std::uint8_t* data, std::size_t length) = 0;
  virtual void End(const BatchFileEnd& end) = 0;
  // After the pieces and ends of a round, before the slot buffers are read into again.
  virtual void RoundEnd() {}
  // Looked at before every round; true ends the run (see BatchRunOutcome).
  virtual bool CancelRequested() { return false; }
  // Asked before a file is opened; false leaves it unopened, without pieces or End.
  virtual bool MayOpen(std::size_t /*index*/) { return true; }

 protected:
  ~BatchConsumer() = default;
};

struct BatchRunOutcome {
  // The run was cancelled: files in flight ended with ECANCELED, files not yet opened have no
  // End at all.
  bool cancelled = false;
  // 0, or why the run could not start (ENOMEM: the slot buffers could not be mapped).
  int error = 0;
};

class BatchReader {
 public:
  explicit BatchReader(const BatchOptions& options = {});
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;
  ~BatchReader();

  // "io_uring" or "plain", for tests and benchmarks.
  const char* BackEndName() const;
  // The back end a reader made now with BatchIo::kAuto would take, found the way its
  // constructor finds it: a ring is set up and torn down again. For the debug report.
  static const char* AutoBackEndName();

  // Reads the `count` files of `paths`, each relative to `dirFd` as openat takes it
  // (AT_FDCWD for the working folder), and hands their bytes and ends to `consumer`. The
  // paths must stay valid until Run returns.
  BatchRunOutcome Run(int dirFd, const char* const* paths, std::size_t count,
                      BatchConsumer& consumer);

  // The bytes delivered in pieces since the current run began.
  std::uint64_t BytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }

 private:
  struct State;
  State* state_;
  std::atomic<std::uint64_t> bytesRead_{0};
};

}  // namespace quvsum
