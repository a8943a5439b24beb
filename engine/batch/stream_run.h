#pragma once
// A stream of a batch (BatchFile::fd): a pipe, socket, terminal or FIFO read once, from where
// it stands to its end, and digested as it comes with every algorithm asked. Nothing of it is
// kept beyond a few chunks in memory, so a stream of any length takes the same memory.
//
// Several algorithms are spread over threads (up to the CPUs this process may use), each
// with a share of the work by the algorithms' costs, all reading the same chunks: the stream
// is read once, and the run takes about as long as its costliest share.
//
// Where no thread can be had (a process limit), every algorithm is digested on the calling
// thread between reads.
//
// A descriptor with offsets (a file, a block device) is read at explicit offsets from where
// it stands and left at the end of what was read, as read(2) would leave it. One that can
// never be read (open for writing only, O_PATH) fails at once with EBADF.
//
// Between reads the run waits for the stream in slices of 50 ms, looking for a cancel, so a
// silent writer never holds a cancelled run.

#include <cstdint>

#include "batch_abi.h"

namespace quvsum {

// Reads and digests `file.fd` for `request` (its algorithms, progress and cancel); writes
// the outcome, size, error and digests into `file`. False when it was cancelled.
bool StreamRun(const BatchRequest& request, BatchFile& file);

}  // namespace quvsum
