#pragma once
// JobState: the engine's single process-wide record of the background job, whose counters
// and flags the file commands share. Every field is zero when the library has been loaded.
//
// Threads: the caller's thread issues the commands; the job's worker runs the file. The
// numbers are atomics; the worker publishes the result text, then the return value, then
// status 0 (release), so a caller that reads status 0 (acquire) finds the other two final.
// The two texts are guarded by a lock, so a reader never sees half of a text being written.

#include <climits>
#include <cstddef>
#include <cstdint>

#include <atomic>
#include <mutex>

namespace quvsum {

// A job keeps every path Linux can open; a longer one fails as a file that cannot be opened.
inline constexpr std::size_t kInputPathBytes = PATH_MAX;
inline constexpr std::size_t kSumTextBytes = 255;

// The outcome of reading one file.
enum RunResult : std::int32_t {
  kRunCompleted = 0,  // read to its end; the checksum is written
  kRunFailed = 1,     // could not be opened or read; the output buffer is untouched
  kRunCancelled = 2,  // cancelled; the checksum of the bytes read so far is written
};

struct JobState {
  std::atomic<std::int32_t> selector{0};
  std::atomic<std::int32_t> status{0};
  std::atomic<std::int32_t> returnValue{0};
  // 64-bit, so progress is right for files of 2 GiB and more.
  std::atomic<std::uint64_t> bytesDone{0};
  std::atomic<std::int64_t> fileSize{0};
  std::atomic<std::int32_t> pauseFlag{0};
  std::atomic<std::int32_t> cancelFlag{0};

  std::mutex textLock;
  char inputPath[kInputPathBytes] = {};
  char sumText[kSumTextBytes] = {};
};

JobState& Job();

}  // namespace quvsum
