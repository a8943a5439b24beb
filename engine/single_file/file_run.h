#pragma once
// FileRun: the read-and-digest loop that the file commands and the background job share.
// It reads the file in 4096-byte blocks, counts them in JobState for the progress query,
// and looks at the pause and cancel flags before every block. A FIFO, pipe or terminal is
// waited on as a stream: its run waits for a writer, and a cancel ends it also while no byte
// comes.
//
// A large regular file is read ahead by a thread of the run's own while the run digests what
// came before; the run joins that thread before it returns, so nothing of it outlives the run.
//
// Only one run may be under way in the process at a time (they share the read buffers and
// the JobState counters); the callers in job.cpp keep to that.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "job_state.h"

namespace quvsum {

// The algorithms, numbered as the job's selector names them.
enum class Algorithm : std::int32_t {
  kAdler32 = 1,
  kCrc32 = 2,
  kSha256 = 3,
  kSha1 = 4,
  kMd5 = 5,
  kMd5_32 = 6,
  kQuv32 = 7,
};

inline bool IsAlgorithmSelector(std::int32_t number) {
  return number >= 1 && number <= 7;
}

inline constexpr std::size_t kReadBlockBytes = 4096;

// Computes the checksum of the file at `path` and writes its text to `output`; with
// kRunFailed, `output` is untouched and a line on standard output says why.
RunResult FileRun(Algorithm algorithm, const char* path, void* output);

// The read system call of the runs, so that tests can make reads short or fail them part way
// through a file. Set it only while no run is under way; null puts ::read back.
using ReadCall = ssize_t (*)(int fd, void* buffer, std::size_t count);
void SetReadCallForTesting(ReadCall call);

}  // namespace quvsum
