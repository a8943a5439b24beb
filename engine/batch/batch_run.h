#pragma once
// The batch run behind "batchrun" (batch_abi.h): the regular files of a request, opened,
// read and closed in rounds by a BatchReader (io_uring, or plain calls), each file's pieces
// digested as they come with every algorithm asked: the 32-bit sums at once, MD5, SHA-1 and
// SHA-256 in hashing lanes across the files in flight. None of the per-file steps of the file
// commands (no JobState, no progress percentage, no pause).
//
// The files are judged by the descriptor that is read: a folder fails with EISDIR, anything
// that is not a regular file is left for a reader of streams, a file whose size says 0 is
// read until a read gives nothing, a read error fails the file (never a digest of part of
// it), and a file whose size, times or identity differ between its opening and the end of
// its read is reported as changed.
//
// One batch runs at a time in the process (later calls wait, and see a cancel while they
// wait); a batch shares nothing with the file commands and the background job, so it may run
// beside them.

#include <cstdint>

#include "batch_abi.h"

namespace quvsum {

std::int32_t BatchRun(void* request);

// True once `request`'s cancel has been set, from any thread.
bool CancelRequested(const BatchRequest& request);

// `seconds` and `nanoseconds` of a file time as nanoseconds since 1970, saturated at the
// ends of std::int64_t (past the year 2262, or before 1677).
std::int64_t Nanoseconds(std::int64_t seconds, std::uint32_t nanoseconds);

// Writes the MD5 text and, from its first eight digits, the MD5_32 text of `digest` into
// `file` for those of the two that `algorithms` asks for (bits by selector - 1).
void WriteMd5Texts(const std::uint8_t* digest, std::uint32_t algorithms, BatchFile& file);

}  // namespace quvsum
