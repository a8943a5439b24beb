// ChecksumFiles of FileToChecksum: every file in one call, each with its own algorithms,
// large files on threads of their own, streams read in the call, each file handed over as
// soon as it ends. The digests are those of the file methods.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_fixture.h"
#include "test_files.h"

namespace quvtest {
namespace {

using Outcome = quv::FileChecksums::Outcome;
namespace algorithms = quv::algorithms;

constexpr std::size_t kOwnThreadFrom = std::size_t{8} << 20;

using ChecksumRunTest = ControlTest;

// What fileDone was given, in the order it came.
struct Handed {
  std::mutex lock;
  std::vector<std::size_t> order;
  std::vector<quv::FileChecksums> results;

  quv::RunOptions Options(bool readStreams, std::size_t files) {
    results.resize(files);
    quv::RunOptions run;
    run.readStreams = readStreams;
    run.fileDone = [this](std::size_t index, const quv::FileChecksums& result) {
      std::lock_guard hold(lock);
      order.push_back(index);
      results[index] = result;
    };
    return run;
  }
};

// Small and large files, each with a set of its own (0: the call's), on one to four threads:
// every digest is the file methods', and every file is handed over once, with the result
// the call returns.
TEST_F(ChecksumRunTest, EachFileWithItsOwnAlgorithmsLargeOrSmall) {
  struct File {
    std::size_t size;
    std::uint32_t algorithms;
  };
  const File table[] = {
      {0, algorithms::kMd5},
      {100, 0},
      {kOwnThreadFrom - 1, algorithms::kSha1 | algorithms::kCrc32},
      {kOwnThreadFrom, algorithms::kAll},
      {4097, algorithms::kMd5_32},
      {kOwnThreadFrom + 1, 0},
      {20 << 20, algorithms::kMd5 | algorithms::kMd5_32 | algorithms::kQuv32},
      {65, algorithms::kAdler32 | algorithms::kSha256},
  };
  constexpr std::uint32_t kCall = algorithms::kSha256;
  std::vector<quv::FileToChecksum> files;
  for (std::size_t i = 0; i < std::size(table); ++i) {
    files.push_back({dir.Write(std::string("f").append(std::to_string(i)), RandomBytes(table[i].size, i)), -1,
                     table[i].algorithms});
  }
  for (const unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    Handed handed;
    quv::BatchProgress progress;
    const auto results =
        control->ChecksumFiles(files, kCall, {0, &progress, threads, false},
                               handed.Options(false, files.size()));
    ASSERT_EQ(results.size(), files.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(i);
      const std::uint32_t asked = table[i].algorithms != 0 ? table[i].algorithms : kCall;
      EXPECT_EQ(results[i].outcome, Outcome::kDone);
      EXPECT_EQ(results[i].size, table[i].size);
      EXPECT_EQ(results[i].digests, FileMethodDigests(files[i].path, asked));
      EXPECT_EQ(handed.results[i].digests, results[i].digests);
      total += table[i].size;
    }
    std::vector<std::size_t> order = handed.order;
    std::ranges::sort(order);
    EXPECT_EQ(order.size(), files.size());
    EXPECT_EQ(std::ranges::adjacent_find(order), order.end()) << "a file handed over twice";
    EXPECT_EQ(progress.BytesDone(), total);
    EXPECT_TRUE(progress.ReadingNow().empty());
  }
}

// Small files come back while a large one is still read, and the large one shows how far it
// is; a cancel inside it ends the call within a piece of its reads.
TEST_F(ChecksumRunTest, SmallFilesEndBeforeALargeOneAndACancelEndsItSoon) {
  std::vector<quv::FileToChecksum> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back({dir.Write(std::string("small").append(std::to_string(i)), std::to_string(i)), -1, 0});
  }
  const std::string huge = dir.File("huge");
  ASSERT_EQ(::truncate(dir.Write("huge", "").c_str(), off_t{64} << 30), 0);  // sparse
  files.push_back({huge, -1, 0});
  for (int i = 0; i < 40; ++i) files.push_back({files[static_cast<std::size_t>(i)].path, -1, 0});

  Handed handed;
  quv::BatchProgress progress;
  std::atomic<bool> sawHugeRead{false};
  std::thread canceller([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& reading : progress.ReadingNow()) {
        if (reading.index == 40 && reading.size == std::uint64_t{64} << 30 &&
            reading.bytesRead > 0) {
          sawHugeRead = true;
        }
      }
      if (sawHugeRead) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    progress.Cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto results = control->ChecksumFiles(files, algorithms::kMd5, {0, &progress, 2, false},
                                              handed.Options(false, files.size()));
  const auto took = std::chrono::steady_clock::now() - started;
  canceller.join();
  EXPECT_TRUE(sawHugeRead);
  EXPECT_LT(took, std::chrono::seconds(20));  // 64 GiB of MD5 would take minutes
  EXPECT_EQ(results[40].outcome, Outcome::kNotRun);
  // Every small file was done and handed over before the huge one could end.
  std::vector<std::size_t> order = handed.order;
  std::ranges::sort(order);
  std::vector<std::size_t> small;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i != 40) small.push_back(i);
  }
  EXPECT_EQ(order, small);
  for (const std::size_t i : small) EXPECT_EQ(results[i].outcome, Outcome::kDone) << i;
}

// With readStreams, a FIFO is read in the call: on the descriptor its batch opened when a
// writer was there first, and named twice, once for each writer; a pipe given by descriptor
// is read from where it stands. Nothing comes back kNotRegular.
TEST_F(ChecksumRunTest, StreamsAreReadInTheCall) {
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string small = dir.Write("small", "small");
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ASSERT_EQ(::write(pipeEnds[1], "piped", 5), 5);
  ::close(pipeEnds[1]);

  std::atomic<bool> firstDone{false};
  std::thread writer([&] {
    // The first writer is there before the call opens the FIFO.
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0 && ::write(fd, "one", 3) == 3) ::close(fd);
    // The second, once the first naming has been read to its end.
    while (!firstDone.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0 && ::write(fd, "two", 3) == 3) ::close(fd);
  });
  const std::vector<quv::FileToChecksum> files = {
      {fifo, -1, 0}, {small, -1, 0}, {"-", pipeEnds[0], algorithms::kMd5}, {fifo, -1, 0}};
  Handed handed;
  quv::RunOptions run = handed.Options(true, files.size());
  const auto record = run.fileDone;
  run.fileDone = [&](std::size_t index, const quv::FileChecksums& result) {
    record(index, result);
    if (index == 0) firstDone = true;
  };
  const auto results = control->ChecksumFiles(files, algorithms::kSha1, {}, run);
  writer.join();
  ::close(pipeEnds[0]);

  const auto sha1 = [&](const std::string& bytes) {
    return control->SHA1String(bytes, static_cast<std::int32_t>(bytes.size()));
  };
  ASSERT_EQ(results.size(), 4u);
  for (const auto& result : results) EXPECT_EQ(result.outcome, Outcome::kDone);
  EXPECT_EQ(results[0].digests[3], sha1("one"));
  EXPECT_EQ(results[1].digests[3], sha1("small"));
  EXPECT_EQ(results[2].digests[4], control->MD5String("piped", 5));
  EXPECT_EQ(results[3].digests[3], sha1("two"));
  EXPECT_EQ(handed.order.size(), 4u);
}

}  // namespace
}  // namespace quvtest
