// FileRun's looks at the flags, on the engine's own state: a run that starts with both
// flags up waits once, then ends as cancelled with the checksum of no bytes.

#include <gtest/gtest.h>

#include <chrono>

#include "single_file/file_run.h"
#include "single_file/job_state.h"
#include "test_files.h"

namespace {

TEST(FileRunFlags, RunStartedWithBothFlagsUpIsCancelledBeforeItsFirstBlock) {
  quvtest::TempDir dir;
  const std::string path = dir.Write("data", "abc");
  quvsum::JobState& job = quvsum::Job();
  job.pauseFlag = 1;
  job.cancelFlag = 1;
  char output[65] = {};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(quvsum::FileRun(quvsum::Algorithm::kCrc32, path.c_str(), output),
            quvsum::kRunCancelled);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_STREQ(output, "00000000");
  EXPECT_EQ(job.bytesDone.load(), 0u);
  EXPECT_EQ(job.fileSize.load(), 3);
}

}  // namespace
