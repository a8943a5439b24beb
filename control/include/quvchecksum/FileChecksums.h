#pragma once
// Checksums of many files in one call (QUVChecksum::ChecksumFiles): each file opened, read
// and digested once in the engine, with as many of the seven algorithms as asked, without the
// per-file round trips of the file methods. What became of each file comes back in its own
// FileChecksums; no ErrorCode event is raised for a file.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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

  // A file read on a thread of its own (a large file, or a stream) while the call runs.
  struct Reading {
    std::size_t index = 0;          // in the call's files
    std::uint64_t bytesRead = 0;    // so far
    std::uint64_t size = 0;         // at its opening; 0 for a stream
  };
  // The files being read so, in the call's order; none outside a call.
  std::vector<Reading> ReadingNow() const;

 private:
  friend struct BatchAccess;
  mutable std::uint64_t bytesDone_ = 0;
  mutable std::int32_t cancel_ = 0;
  mutable std::mutex filesLock_;
  const void* files_ = nullptr;  // the call's, under filesLock_
  std::size_t fileCount_ = 0;
};

// One file of ChecksumFiles: a path, or a descriptor to read instead.
struct FileToChecksum {
  std::string path;
  // -1, or a descriptor read once from where it stands to its end (a stream, or a file, as
  // ChecksumStream reads it); it stays open, the caller's.
  int fd = -1;
  // This file's algorithms (bits as in `algorithms`); 0: the call's.
  std::uint32_t algorithms = 0;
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

// What ChecksumFiles of FileToChecksum takes beside BatchOptions.
struct RunOptions {
  // True: every file is read in the call, streams too (handOverStreams is then not used): a
  // FIFO, device or socket among the files is read after the others, in their order (a FIFO
  // on the descriptor the batch may have opened, so that nothing its writer sent is lost;
  // else opened then, waiting for a writer), and a FIFO named twice is read twice, each time
  // to the end of a writer. Such a file is never kNotRegular.
  bool readStreams = false;
  // Called once for each file as soon as its outcome is final (not for one left kNotRun by
  // a cancel), with its index and its result (no descriptor in it), on any of the call's
  // threads, possibly on several at once, before the call returns. It must not throw, nor
  // call the control (which is in the call).
  std::function<void(std::size_t index, const FileChecksums& result)> fileDone;
};

}  // namespace quv
