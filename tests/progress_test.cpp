// The progress arithmetic, on the engine's own fields: 100.0 divided by the size first,
// then multiplied, then cut toward zero.

#include <gtest/gtest.h>

#include "single_file/job.h"
#include "single_file/job_state.h"

namespace {

TEST(Progress, ArithmeticAsThePollingCallerSeesIt) {
  struct Case {
    std::int64_t fileSize;
    std::uint64_t bytesDone;
    std::int32_t expected;
  };
  // clang-format off
  const Case cases[] = {
      {97,          97,          99},   // 99.99999999999999 is cut to 99
      {3,           3,           100},
      {10000,       4096,        40},
      {10000,       0,           0},    // nothing read yet
      {0,           4096,        0},    // size unknown
      {100,         250,         100},  // the file grew while it was read
      {5LL << 30,   5LL << 29,   50},   // beyond 32 bits
      {3LL << 30,   4096,        0},
      {-5,          10,          0},    // never below 0
  };
  // clang-format on
  quvsum::JobState& job = quvsum::Job();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytesDone) + " of " + std::to_string(c.fileSize));
    job.fileSize = c.fileSize;
    job.bytesDone = c.bytesDone;
    EXPECT_EQ(quvsum::GetProgress(), c.expected);
  }
}

}  // namespace
