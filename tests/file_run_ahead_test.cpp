// FileRun on files large enough to be read ahead by a second thread while the run digests:
// what the reader takes beyond the blocks handed out never reaches the checksum or the
// counts, a file that changes under the reader gives the checksum of the bytes read, a read
// error ahead of the run fails it after the whole blocks before the error, and no reader
// thread outlives its run or the engine.

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "engine_loader.h"
#include "single_file/file_run.h"
#include "file_run_checks.h"
#include "single_file/job_state.h"
#include "test_files.h"

namespace quvtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// What happens to the file, once, from inside the read call: the change then falls between
// two reads of the reader.
enum class Change { kNone, kAppend, kTruncate };

struct Seam {
  std::atomic<std::uint64_t> given{0};
  std::uint64_t failAfter = std::numeric_limits<std::uint64_t>::max();  // then EIO
  Change change = Change::kNone;
  std::uint64_t changeAt = 0;    // the change comes once this much has been given...
  bool changeAtTheEnd = false;   // ...or at the first read that finds the end
  std::string appended;          // kAppend: these bytes
  std::uint64_t truncatedTo = 0; // kTruncate: to this size
  std::string path;
  bool changed = false;
};
Seam* seam = nullptr;

void ChangeTheFile() {
  if (seam->change == Change::kAppend) {
    std::ofstream(seam->path, std::ios::binary | std::ios::app) << seam->appended;
  } else if (seam->change == Change::kTruncate) {
    ASSERT_EQ(::truncate(seam->path.c_str(), static_cast<off_t>(seam->truncatedTo)), 0);
  }
  seam->changed = true;
}

ssize_t SeamRead(int fd, void* buffer, std::size_t count) {
  const std::uint64_t given = seam->given.load();
  if (given >= seam->failAfter) {
    errno = EIO;
    return -1;
  }
  count = std::min<std::uint64_t>(count, seam->failAfter - given);
  const ssize_t got = ::read(fd, buffer, count);
  if (got > 0) seam->given.fetch_add(static_cast<std::uint64_t>(got));
  if (!seam->changed && seam->change != Change::kNone &&
      (seam->changeAtTheEnd ? got == 0 : seam->given.load() >= seam->changeAt)) {
    ChangeTheFile();
  }
  return got;
}

// The threads of this process, from /proc. A thread is started and joined first: a
// sanitizer's run time starts a thread of its own with the first one of the process.
int ThreadCount() {
  std::thread([] {}).join();
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

class FileRunAhead : public testing::Test {
 protected:
  void SetUp() override {
    seam = &reads;
    quvsum::SetReadCallForTesting(SeamRead);
    quvsum::JobState& job = quvsum::Job();
    job.pauseFlag = 0;
    job.cancelFlag = 0;
    threadsBefore = ThreadCount();
  }
  void TearDown() override {
    quvsum::SetReadCallForTesting(nullptr);
    seam = nullptr;
    // Whatever the run's end, its reader has been joined before FileRun returned.
    EXPECT_EQ(ThreadCount(), threadsBefore);
  }

  Seam reads;
  int threadsBefore = 0;
  TempDir dir;
};

TEST_F(FileRunAhead, AFileThatChangesWhileReadGivesTheChecksumOfTheBytesRead) {
  const std::string data = RandomBytes(3 * kMiB + 123, 21);
  const std::string extra = RandomBytes(100003, 22);
  struct Case {
    const char* what;
    Change change;
    std::uint64_t changeAt;
    bool atTheEnd;
    std::uint64_t truncatedTo;
    std::string expected;  // the bytes the checksum must cover
  };
  const Case cases[] = {
      // Grown in the middle: the reader reads on to the new end.
      {"grows mid-file", Change::kAppend, kMiB, false, 0, data + extra},
      // Grown once the reader has met the end: its next read finds more, after a short block.
      {"grows after the end", Change::kAppend, 0, true, 0, data + extra},
      // Cut behind the reader: the next read finds the end; what was read counts.
      {"shrinks behind the reader", Change::kTruncate, 2 * kMiB, false, kMiB,
       data.substr(0, 2 * kMiB)},
      // Cut ahead of the reader, inside a block.
      {"shrinks ahead of the reader", Change::kTruncate, kMiB, false, kMiB + kMiB / 2 + 7,
       data.substr(0, kMiB + kMiB / 2 + 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Write("data", data);
    reads.given = 0;
    reads.change = c.change;
    reads.changeAt = c.changeAt;
    reads.changeAtTheEnd = c.atTheEnd;
    reads.appended = extra;
    reads.truncatedTo = c.truncatedTo;
    reads.path = path;
    reads.changed = false;
    char output[65] = {};
    EXPECT_EQ(quvsum::FileRun(quvsum::Algorithm::kCrc32, path.c_str(), output),
              quvsum::kRunCompleted);
    EXPECT_TRUE(reads.changed);
    EXPECT_EQ(output, Crc32Text(c.expected));
    EXPECT_EQ(quvsum::Job().bytesDone.load(), c.expected.size());
    EXPECT_EQ(quvsum::Job().fileSize.load(), static_cast<std::int64_t>(data.size()));
  }
}

TEST_F(FileRunAhead, ReadErrorAheadOfTheRunFailsItAfterTheWholeBlocksBeforeTheError) {
  const std::string path = dir.Write("data", RandomBytes(8 * kMiB, 23));
  // The run digests far slower than the reader reads, so the reader meets the error while
  // slots before it still wait to be digested.
  for (std::uint64_t failAfter : {std::uint64_t{2 * kMiB + 5000}, std::uint64_t{3 * kMiB},
                                  std::uint64_t{8 * kMiB - 1}}) {
    SCOPED_TRACE("error after " + std::to_string(failAfter) + " bytes");
    reads.given = 0;
    reads.failAfter = failAfter;
    ExpectRunFailsOnItsReads(path, failAfter / 4096 * 4096);
  }
}

TEST_F(FileRunAhead, PauseAndCancelActOnTheBlocksHandedOutNotOnTheBytesReadAhead) {
  const std::string data = RandomBytes(64 * kMiB, 24);
  const std::string path = dir.Write("data", data);
  quvsum::JobState& job = quvsum::Job();
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "resumed");
    reads.given = 0;
    // Paused from the start: one block per wait, while the reader is free to go ahead.
    job.pauseFlag = 1;
    job.cancelFlag = 0;
    char output[65] = {};
    quvsum::RunResult result = quvsum::kRunFailed;
    const auto started = Clock::now();
    std::thread run(
        [&] { result = quvsum::FileRun(quvsum::Algorithm::kCrc32, path.c_str(), output); });

    const auto deadline = started + 10s;
    while (reads.given.load() < 2 * kMiB && Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(200ms);
    // The reader is ahead of the run, but only by its buffers, not by the whole file; the
    // run has gone on at no more than a block per 50 ms wait.
    const std::uint64_t done = job.bytesDone.load();
    const auto waits = (Clock::now() - started) / 50ms;
    EXPECT_GE(reads.given.load(), 2 * kMiB);
    EXPECT_LT(reads.given.load(), data.size() / 2);
    EXPECT_LE(done, 4096u * static_cast<std::uint64_t>(waits + 1));

    const auto asked = Clock::now();
    if (cancel) {
      job.cancelFlag = 1;
    } else {
      job.pauseFlag = 0;
    }
    run.join();
    EXPECT_LT(Clock::now() - asked, 5s);
    if (cancel) {
      EXPECT_EQ(result, quvsum::kRunCancelled);
      const std::uint64_t digested = job.bytesDone.load();
      EXPECT_EQ(digested % 4096, 0u);
      EXPECT_LT(digested, reads.given.load());
      EXPECT_EQ(output, Crc32Text(std::string_view(data).substr(0, digested)));
    } else {
      EXPECT_EQ(result, quvsum::kRunCompleted);
      EXPECT_EQ(job.bytesDone.load(), data.size());
      EXPECT_EQ(output, Crc32Text(data));
    }
  }
  job.pauseFlag = 0;
  job.cancelFlag = 0;
}

// Unloading the engine while its job reads a large file ahead: the unloading cancels the job
// and joins its worker, which has joined its reader; no thread of the engine is left.
TEST(FileRunAheadLifetime, UnloadingDuringARunLeavesNoThread) {
  TempDir dir;
  const std::string path = dir.Write("big", RandomBytes(64 * kMiB, 25));
  const int before = ThreadCount();
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "running");
    {
      const Engine engine = Engine::FreshCopy();
      ASSERT_EQ(engine.Call("newexecute", path.c_str(), const_cast<char*>(""), 3), 0);
      if (paused) engine.Call("pause");
      std::this_thread::sleep_for(5ms);
      EXPECT_EQ(engine.Call("getstatus"), 1);
    }
    EXPECT_EQ(ThreadCount(), before);
  }
}

}  // namespace
}  // namespace quvtest
