#pragma once
// A stream of a batch (BatchFile::fd): a pipe, socket, terminal or FIFO read once, from where
// it stands to its end, and digested as it comes with every algorithm asked. Nothing of it is
// kept beyond a few chunks in memory, so a stream of any length takes the same memory.
//
// The algorithms (the file's own, else the request's) are digested on threads of their own,
// as many as the CPUs this process may use (or as asked), each with a share of the work by
// the algorithms' costs, all taking the same chunks of 1 MiB: the stream is read once, the
// reads run up to four chunks ahead of the digests, and the run takes about as long as its
// costliest share.
//
// A regular file has the batch's change guard: its size, times and identity when the read
// began (as the batch saw them at its opening, or as its descriptor shows them here) must
// be those at the end, and a file read from its opening must give the size it had then;
// else the file is kBatchChanged. While it is read, the file's `reading`, `bytesRead` and
// `expectedBytes` say how far it is.
//
// The 32-bit sums alone, which cost less than the copy of their bytes, are digested on the
// reading thread between reads, as is every algorithm where no thread can be had (a
// process limit).
//
// A descriptor with offsets (a file, a block device) is read at explicit offsets from where
// it stands and left at the end of what was read, as read(2) would leave it. One that can
// never be read (open for writing only, O_PATH) fails at once with EBADF.
//
// Between reads the run waits for the stream in slices of 50 ms, looking for a cancel, so a
// silent writer never holds a cancelled run.

#include <cstdint>

#include <cstddef>

#include "batch_abi.h"

namespace quvsum {

struct FileIdentity;

// Reads and digests `file.fd` for `request` (its algorithms, progress and cancel); writes
// the outcome, size, error and digests into `file`. False when it was cancelled.
bool StreamRun(const BatchRequest& request, BatchFile& file);

// The CPUs this process may run on (its affinity), at least 1.
std::size_t UsableCpus();

// The same for `fd` (the file's or one the run opened for it), its digests spread over at
// most `mostThreads` threads; `atOpen`: how the batch saw the file at its opening, or null.
bool ReadOnItsOwn(const BatchRequest& request, BatchFile& file, int fd, std::size_t mostThreads,
                  const FileIdentity* atOpen);

}  // namespace quvsum
