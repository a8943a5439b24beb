// FileRun's reading, on the engine's own state with its read call in the test's hands: the
// file is read through the stream's buffer in large reads, the blocks stay whole however the
// reads fall, and a read error part way through a file fails the run.

#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "single_file/file_run.h"
#include "file_run_checks.h"
#include "single_file/job_state.h"
#include "test_files.h"

namespace quvtest {
namespace {

// What the reads give and what they saw.
struct Reads {
  std::size_t mostPerCall = std::numeric_limits<std::size_t>::max();
  std::uint64_t failAfter = std::numeric_limits<std::uint64_t>::max();  // then EIO
  std::uint64_t given = 0;
  std::vector<std::size_t> asked;         // the count of each call
  std::vector<std::uint64_t> doneAtCall;  // bytesDone when each call was made
};
Reads reads;

ssize_t TestRead(int fd, void* buffer, std::size_t count) {
  reads.asked.push_back(count);
  reads.doneAtCall.push_back(quvsum::Job().bytesDone.load());
  if (reads.given >= reads.failAfter) {
    errno = EIO;
    return -1;
  }
  count = std::min<std::uint64_t>({count, reads.mostPerCall, reads.failAfter - reads.given});
  const ssize_t got = ::read(fd, buffer, count);
  if (got > 0) reads.given += static_cast<std::uint64_t>(got);
  return got;
}

class FileRunReads : public testing::Test {
 protected:
  void SetUp() override {
    reads = Reads{};
    quvsum::SetReadCallForTesting(TestRead);
  }
  void TearDown() override { quvsum::SetReadCallForTesting(nullptr); }

  TempDir dir;
};

TEST_F(FileRunReads, AFileIsReadInMebibytesNotInBlocks) {
  const std::string data = RandomBytes(3 * 1024 * 1024 + 123, 8);
  const std::string path = dir.Write("data", data);
  char output[65] = {};
  EXPECT_EQ(quvsum::FileRun(quvsum::Algorithm::kCrc32, path.c_str(), output),
            quvsum::kRunCompleted);
  EXPECT_EQ(output, Crc32Text(data));
  // Three full reads, the 123 bytes, and the ends of the file: not one read per block.
  EXPECT_LE(reads.asked.size(), 7u);
  for (std::size_t asked : reads.asked) EXPECT_GT(asked, 1024u * 1024u - 4096u);
}

TEST_F(FileRunReads, ShortReadsStillMakeWholeBlocks) {
  const std::string data = RandomBytes(200000 + 17, 9);
  const std::string path = dir.Write("data", data);
  // Reads that give a byte, less than a block, just under and over one, and a large odd run.
  for (std::size_t most : {std::size_t{1}, std::size_t{1000}, std::size_t{4095}, std::size_t{4097},
                           std::size_t{70001}}) {
    SCOPED_TRACE("at most " + std::to_string(most) + " bytes per read");
    reads = Reads{};
    reads.mostPerCall = most;
    char output[65] = {};
    EXPECT_EQ(quvsum::FileRun(quvsum::Algorithm::kCrc32, path.c_str(), output),
              quvsum::kRunCompleted);
    EXPECT_EQ(output, Crc32Text(data));
    EXPECT_EQ(quvsum::Job().bytesDone.load(), data.size());
    // Whenever the stream reads, the blocks handed out so far were whole ones (or the last,
    // short block of the file had been handed out: then the stream looks for more).
    for (std::uint64_t done : reads.doneAtCall) {
      if (done != data.size()) {
        ASSERT_EQ(done % 4096, 0u) << done;
      }
    }
  }
}

TEST_F(FileRunReads, ReadErrorPartWayFailsTheRunAfterTheWholeBlocksBeforeIt) {
  const std::string path = dir.Write("data", RandomBytes(3 * 1024 * 1024, 10));
  // Where the error comes: at once, inside the first block, at its end, inside the second,
  // at the end of the first buffer, inside the second buffer.
  for (std::uint64_t failAfter : {0u, 4095u, 4096u, 5000u, 1048576u, 1053576u}) {
    SCOPED_TRACE("error after " + std::to_string(failAfter) + " bytes");
    reads = Reads{};
    reads.failAfter = failAfter;
    ExpectRunFailsOnItsReads(path, failAfter / 4096 * 4096);
  }
}

}  // namespace
}  // namespace quvtest
