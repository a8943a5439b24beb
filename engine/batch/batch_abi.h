#pragma once
// The layout of a batch run ("batchrun"): many files, one or several algorithms each, in one
// call of interface1. The control fills in a BatchRequest and its BatchFiles, hands the
// request as text1 and reads the results from the same memory when the call returns. Both
// sides are built from this header in one build (the control carries the engine it was built
// with), and `version` guards against any other pairing.
//
// Threads: the call runs on the caller's thread. While it runs, another thread may read
// *bytesDone, a file's `reading`, `expectedBytes` and `bytesRead`, and set *cancel
// (atomically: std::atomic_ref, or __atomic builtins); nothing else of the request may be
// touched until the call returns, except a file handed to `fileDone`, which the run no
// longer touches.

#include <cstddef>
#include <cstdint>

namespace quvsum {

inline constexpr std::uint32_t kBatchVersion = 3;
inline constexpr std::size_t kBatchAlgorithms = 7;     // by job selector - 1
inline constexpr std::size_t kBatchDigestBytes = 65;   // 64 digits and a NUL
inline constexpr std::uint32_t kBatchAllAlgorithms = (1u << kBatchAlgorithms) - 1;

// Each algorithm's place: its bit (1 << place) in `algorithms`, its row of `digests`; the
// job's selector - 1.
enum BatchAlgorithm : unsigned {
  kBatchAdler32, kBatchCrc32, kBatchSha256, kBatchSha1, kBatchMd5, kBatchMd5_32, kBatchQuv32
};

// What became of one file.
enum BatchOutcome : std::int32_t {
  kBatchNotRun = 0,       // the run was cancelled before it finished the file
  kBatchDone = 1,         // read to its end: the digests are written
  kBatchFailed = 2,       // could not be opened or read (`error`), or is a folder (EISDIR)
  kBatchChanged = 3,      // read to its end, but its size, times or identity changed meanwhile
  kBatchNotRegular = 4,   // a FIFO, device or socket: left for a reader of streams
  kBatchLarge = 5,        // a regular file of `largeFrom` bytes or more: left, unread
};

// Without `largeFrom`, a regular file of this many bytes or more is read on a thread of its
// own, ahead of its digests, which run on the spare threads: a batch's rounds of 32 KiB
// pieces gain nothing on a file that fills no lanes beside others.
inline constexpr std::uint64_t kBatchOwnThreadFrom = std::uint64_t{8} << 20;

struct BatchFile {
  const char* path = nullptr;  // in: NUL-terminated
  // In: -1, or a descriptor to read instead of opening `path`: a stream (pipe, socket,
  // terminal, FIFO) or a file, read once from where it stands to its end (stream_run.h).
  // It stays open; the caller closes it.
  // Out, with kBatchHandOverStreams: a kBatchNotRegular file that the run opened comes back
  // with that descriptor here (O_RDONLY | O_NONBLOCK), now the caller's to read and close,
  // whatever the run's end. -1 where the run did not open it (see kBatchHandOverStreams).
  std::int32_t fd = -1;
  // In: the file's own algorithms (bits as BatchRequest::algorithms); 0: the request's.
  std::uint32_t algorithms = 0;
  std::int32_t outcome = kBatchNotRun;
  std::int32_t error = 0;      // errno of a failure
  std::uint64_t size = 0;      // bytes digested (or, for kBatchLarge, the size seen)
  // The file as its descriptor showed it at the opening.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  // For each algorithm asked (selector - 1), the digest text, as the file commands write it.
  char digests[kBatchAlgorithms][kBatchDigestBytes] = {};
  // Last, so that the fields before them can be written together. Out, atomically, while
  // the run goes on: nonzero while the file is read on a thread of its own (a file of
  // kBatchOwnThreadFrom bytes or more, or a stream), with the bytes read so far and the
  // bytes it had at its opening (0 for a stream).
  std::int32_t reading = 0;
  std::uint64_t bytesRead = 0;
  std::uint64_t expectedBytes = 0;
};

struct BatchRequest {
  std::uint32_t version = kBatchVersion;
  std::uint32_t algorithms = 0;   // bit (selector - 1) of each algorithm
  BatchFile* files = nullptr;
  std::uint32_t count = 0;
  // Threads that may read and digest the files (0 or 1: the caller's alone). The files are
  // shared out in runs of neighbours, each thread with its reads and lanes of its own; a few
  // files stay on fewer threads than asked.
  std::uint32_t threads = 0;
  std::uint64_t largeFrom = 0;    // 0: every regular file is read here
  // Both may be null. Out, while the run goes on: bytes read so far, added to what it held.
  std::uint64_t* bytesDone = nullptr;
  // In, from any thread: nonzero stops the run between two rounds of its reads.
  std::int32_t* cancel = nullptr;
  std::uint32_t flags = 0;  // kBatch... flags below
  // May be null. Called once for each file as soon as its outcome is final (not for a file
  // left kBatchNotRun by a cancel), from any of the run's threads, possibly several at once;
  // the run writes nothing more of that file. Never called after the run returns.
  void (*fileDone)(void* context, std::uint32_t index) = nullptr;
  void* context = nullptr;
};

// Without this flag a path is looked at by name before it is opened, so that a FIFO is never
// opened: opening one lets in a writer that waits for a reader, and what it writes would be
// lost with a descriptor closed unread. With it, the caller takes what the run opens: no look
// by name (about a microsecond a file, as much as the opening), and a FIFO, device or socket
// comes back kBatchNotRegular with its open descriptor in BatchFile::fd. A thread of the run
// with a descriptor table of its own cannot hand a descriptor over, and still looks first.
inline constexpr std::uint32_t kBatchHandOverStreams = 1u << 0;
// With this flag the run reads, after the other files and in their order, every FIFO,
// device or socket among them, as it reads a descriptor given in BatchFile::fd: what it
// opened, on that descriptor (nothing a writer sent is lost), the others opened then (a
// FIFO waits for a writer, as a reader of it does). A FIFO named twice is read twice, each
// time to the end of a writer. Takes the place of kBatchHandOverStreams.
inline constexpr std::uint32_t kBatchReadStreams = 1u << 1;
inline constexpr std::uint32_t kBatchAllFlags = kBatchHandOverStreams | kBatchReadStreams;

// "batchrun"'s results.
inline constexpr std::int32_t kBatchRunDone = 0;
inline constexpr std::int32_t kBatchRunCancelled = 2;
inline constexpr std::int32_t kBatchRunRefused = -1;  // no request, another version, no algorithm

}  // namespace quvsum
