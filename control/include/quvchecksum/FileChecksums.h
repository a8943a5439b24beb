#pragma once
// Checksums of many files in one call (QUVChecksum::ChecksumFiles): each file opened, read
// and digested once in the engine, with as many of the seven algorithms as asked, without the
// per-file round trips of the file methods. What became of each file comes back in its own
// FileChecksums; no ErrorCode event is raised for a file.

#include <array>
#include <cstdint>
#include <string>

#include "quvchecksum/Export.h"

namespace quv {

// The algorithms of a batch, as bits; index = the job's selector - 1, as NewCheckSumFile
// numbers them ("adler32" 1, "crc32" 2, "sha-256" 3, "sha-1" 4, "md5" 5, "md5_32" 6,
// "quv32" 7).
namespace algorithms {
inline constexpr std::uint32_t kAdler32 = 1u << 0;
inline constexpr std::uint32_t kCrc32 = 1u << 1;
inline constexpr std::uint32_t kSha256 = 1u << 2;
inline constexpr std::uint32_t kSha1 = 1u << 3;
inline constexpr std::uint32_t kMd5 = 1u << 4;
inline constexpr std::uint32_t kMd5_32 = 1u << 5;
inline constexpr std::uint32_t kQuv32 = 1u << 6;
inline constexpr std::uint32_t kAll = (1u << 7) - 1;
}  // namespace algorithms

struct FileChecksums {
  enum class Outcome : std::int32_t {
    kNotRun = 0,      // the batch was cancelled before it finished this file
    kDone = 1,        // read to its end: `digests` hold its checksums
    kFailed = 2,      // could not be opened or read: `error` is the errno (EISDIR: a folder)
    kChanged = 3,     // read to its end, but its size, times or identity changed meanwhile:
                      // the digests mix what it was and what it became, and are not given
    kNotRegular = 4,  // a FIFO, device or socket: not read (its bytes come once; a stream
                      // reader such as a file method reads it)
    kLarge = 5,       // a regular file of at least BatchOptions::largeFrom bytes: not read
  };
  Outcome outcome = Outcome::kNotRun;
  int error = 0;
  std::uint64_t size = 0;  // bytes read (kLarge: the size it had)
  // The file as the descriptor that was read showed it when it was opened.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  // By the job's selector - 1: the checksum text of each algorithm asked (kDone only), the
  // same text as the file methods give; empty for the others.
  std::array<std::string, 7> digests;
  // kNotRegular with BatchOptions::handOverStreams: the descriptor the batch opened it on
  // (O_RDONLY | O_NONBLOCK), now the caller's to read and to close; else -1.
  int fd = -1;
};

// Shared with another thread while ChecksumFiles runs: that thread may read BytesDone (for a
// progress bar) and call Cancel; the batch then stops within a round of its reads (a few
// hundred KiB per file in flight), and the files it did not finish are kNotRun.
class QUVCHECKSUM_API BatchProgress {
 public:
  std::uint64_t BytesDone() const;
  void Cancel();
  bool CancelRequested() const;

 private:
  friend struct BatchAccess;
  mutable std::uint64_t bytesDone_ = 0;
  mutable std::int32_t cancel_ = 0;
};

struct BatchOptions {
  // Regular files of this many bytes or more are left unread (kLarge), for a caller that
  // reads large files with a progress bar of their own; 0 reads every file.
  std::uint64_t largeFrom = 0;
  BatchProgress* progress = nullptr;
  // Threads that read and digest the files side by side, each a run of neighbouring files
  // (ChecksumFiles only; 0 or 1: the calling thread alone). Worth it for many small files,
  // where each file's opening and reading cost more than its digest: a batch of a few dozen
  // files or fewer stays on fewer threads, and 16 is the most used.
  unsigned threads = 1;
  // ChecksumFiles only. False: a name is looked at before it is opened, and a FIFO, device or
  // socket is never opened (opening a FIFO lets in a writer that waits for a reader, whose
  // bytes would be lost with a descriptor closed unread). True: no look by name (on many
  // small files it costs about as much as their opening), and a file that is no regular one
  // may come back opened, in FileChecksums::fd, for the caller to read as a stream and close.
  // The batch opens no more than this thread's descriptor table can still take (less a few):
  // past that it looks at names first, and such a file comes back kNotRegular with fd -1,
  // never opened. One opened whose descriptor could still not reach the caller (another
  // thread took the room meanwhile) is kFailed with its errno (EMFILE).
  bool handOverStreams = false;
};

}  // namespace quv
