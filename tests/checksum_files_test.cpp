// ChecksumFiles: many files in one call of the engine. Every file's digests equal those of
// the file methods; what cannot be read, is no regular file or changes comes back as such.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "control_fixture.h"
#include "test_files.h"

namespace quvtest {
namespace {

using Outcome = quv::FileChecksums::Outcome;
namespace algorithms = quv::algorithms;

// "f" and the number: a name for the n-th file of a tree.
std::string FileName(std::size_t n) {
  std::string name = "f";
  name += std::to_string(n);
  return name;
}

using ChecksumFilesTest = ControlTest;

TEST_F(ChecksumFilesTest, EveryFileAndAlgorithmEqualsTheFileMethods) {
  // Sizes around the 64-byte block and the 4 KiB page, and a large file among small ones.
  const std::size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 4095, 4096, 4097, 3 << 20, 100};
  std::vector<std::string> paths;
  for (std::size_t size : sizes) {
    paths.push_back(dir.Write(FileName(size), RandomBytes(size, size + 7)));
  }
  for (const std::uint32_t asked :
       {algorithms::kAll, algorithms::kSha256, algorithms::kMd5_32 | algorithms::kCrc32}) {
    SCOPED_TRACE(asked);
    quv::BatchProgress progress;
    const auto results = control->ChecksumFiles(paths, asked, {0, &progress});
    ASSERT_EQ(results.size(), paths.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(paths[i]);
      EXPECT_EQ(results[i].outcome, Outcome::kDone);
      EXPECT_EQ(results[i].size, sizes[i]);
      EXPECT_EQ(results[i].digests, FileMethodDigests(paths[i], asked));
      total += sizes[i];
    }
    EXPECT_EQ(progress.BytesDone(), total);
  }
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(ChecksumFilesTest, WhatCannotBeReadOrIsNoRegularFileComesBackAsSuch) {
  const std::string good = dir.Write("good", "abc");
  const std::string fifo = dir.File("fifo");  // no writer: opening it must not wait
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::mkdir(dir.File("folder").c_str(), 0700);
  struct Case {
    std::string path;
    Outcome outcome;
    int error;
  };
  const Case cases[] = {
      {good, Outcome::kDone, 0},
      {dir.File("missing"), Outcome::kFailed, ENOENT},  // gone between listing and opening
      {dir.File("folder"), Outcome::kFailed, EISDIR},
      {fifo, Outcome::kNotRegular, 0},  // its bytes would come once: left for a stream reader
      {"/dev/null", Outcome::kNotRegular, 0},
      {"", Outcome::kFailed, ENOENT},
      {std::string("go\0od", 5), Outcome::kFailed, ENOENT},
      {"/proc/self/mem", Outcome::kFailed, EIO},  // a read error, not the end of the file
      {good, Outcome::kDone, 0},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(c.path);
  const auto results = control->ChecksumFiles(paths, algorithms::kMd5);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(results[i].outcome, cases[i].outcome);
    EXPECT_EQ(results[i].error, cases[i].error);
    const bool done = cases[i].outcome == Outcome::kDone;
    EXPECT_EQ(results[i].digests[4], done ? "900150983cd24fb0d6963f7d28e17f72" : "");
  }
}

TEST_F(ChecksumFilesTest, PseudoFilesAreReadToTheirEndAndLargeFilesCanBeLeft) {
  const std::string big = dir.Write("big", RandomBytes(1 << 20, 3));
  const std::string small = dir.Write("small", "small");
  std::vector<std::string> paths{small, big};
  const std::optional<std::string> kallsyms = ReadToTheEnd("/proc/kallsyms");
  if (kallsyms && kallsyms->size() > 65536) paths.push_back("/proc/kallsyms");
  const auto results = control->ChecksumFiles(paths, algorithms::kSha1, {1 << 20, nullptr});
  EXPECT_EQ(results[0].outcome, Outcome::kDone);
  EXPECT_EQ(results[1].outcome, Outcome::kLarge);
  EXPECT_EQ(results[1].size, 1u << 20);
  EXPECT_EQ(results[1].digests[3], "");
  if (paths.size() == 3) {
    EXPECT_EQ(results[2].outcome, Outcome::kDone);
    EXPECT_EQ(results[2].size, kallsyms->size());
    EXPECT_EQ(results[2].digests[3],
              control->SHA1String(*kallsyms, static_cast<std::int32_t>(kallsyms->size())));
  }
}

TEST_F(ChecksumFilesTest, AFileThatGrowsWhileItIsReadIsReportedChanged) {
  const std::string growing = dir.Write("growing", std::string(32 << 20, 'g'));
  const std::string calm = dir.Write("calm", "calm");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const int fd = ::open(growing.c_str(), O_WRONLY | O_APPEND);
    while (!stop.load()) {
      // Without a pause: whenever its reads end, the file has grown since they began.
      if (::write(fd, "+", 1) != 1) break;
    }
    ::close(fd);
  });
  struct stat info;
  while (::stat(growing.c_str(), &info) == 0 && info.st_size == 32 << 20) std::this_thread::yield();
  // A writer that the scheduler holds back for the whole read leaves the file unchanged for
  // it: then it is rightly done. It cannot be held back every time.
  bool changed = false;
  for (int attempt = 0; attempt < 20 && !changed; ++attempt) {
    const auto results = control->ChecksumFiles({calm, growing, calm}, algorithms::kCrc32);
    EXPECT_EQ(results[0].outcome, Outcome::kDone);
    EXPECT_EQ(results[2].outcome, Outcome::kDone);
    changed = results[1].outcome == Outcome::kChanged;
    if (changed) {
      EXPECT_EQ(results[1].digests[1], "");
    } else {
      EXPECT_EQ(results[1].outcome, Outcome::kDone);
    }
  }
  stop = true;
  writer.join();
  EXPECT_TRUE(changed);
}

// A cancel from another thread stops the batch within a round of its reads: the files it had
// not finished come back not run, without digests, and far from all bytes are read.
// On several threads, every thread stops.
TEST_F(ChecksumFilesTest, ACancelStopsTheBatchSoon) {
  std::vector<std::string> paths{dir.Write("small", "abc")};
  for (std::size_t i = 0; i < 4; ++i) {
    paths.push_back(dir.Write(FileName(i), ""));
    ASSERT_EQ(::truncate(paths.back().c_str(), 256 << 20), 0);  // holes: no disk space
  }
  // Enough files for four threads, each with a large file among them.
  std::vector<std::string> spread;
  for (std::size_t i = 0; i < 128; ++i) {
    spread.push_back(i % 32 == 31 ? paths[1 + i / 32] : paths[0]);
  }
  for (const auto& [files, threads] : {std::pair{paths, 1u}, std::pair{spread, 4u}}) {
    SCOPED_TRACE(threads);
    quv::BatchProgress progress;
    std::thread canceller([&] {
      while (progress.BytesDone() <= 3 * 64) std::this_thread::yield();  // into the large files
      progress.Cancel();
    });
    const auto results =
        control->ChecksumFiles(files, algorithms::kSha256, {0, &progress, threads});
    canceller.join();
    EXPECT_TRUE(progress.CancelRequested());
    for (std::size_t i = 0; i < results.size(); ++i) {
      SCOPED_TRACE(files[i]);
      if (results[i].outcome == Outcome::kDone) {
        EXPECT_EQ(results[i].digests[2], control->SHA256File(files[i]));
      } else {
        EXPECT_EQ(results[i].outcome, Outcome::kNotRun);
        EXPECT_EQ(results[i].digests[2], "");
      }
    }
    EXPECT_EQ(results.back().outcome, Outcome::kNotRun);
    EXPECT_LT(progress.BytesDone(), 512u << 20);
  }
}

// The descriptors this process has open, by number.
std::vector<int> OpenDescriptors() {
  std::vector<int> numbers;
  const std::filesystem::directory_iterator end;
  for (std::filesystem::directory_iterator it("/proc/self/fd"); it != end; ++it) {
    numbers.push_back(std::stoi(it->path().filename().string()));
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// A batch on several threads gives every file what a batch on one gives: runs of neighbours
// on each thread, whatever falls at their edges (a stream, a FIFO, a failure, a large file
// left). The threads read with descriptor tables of their own: the process's descriptors
// stay open, none is left behind.
TEST_F(ChecksumFilesTest, ThreadsShareTheFilesAndChangeNoResult) {
  const std::size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 4095, 4096, 4097, 100, 70000};
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::mkdir(dir.File("folder").c_str(), 0700);
  const std::string large = dir.Write("large", RandomBytes(3 << 20, 5));
  const std::string bytes = RandomBytes(100000, 9);
  const std::string streamed = dir.Write("streamed", bytes);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < 200; ++i) {
    switch (i % 23) {
      case 5: paths.push_back(dir.File("missing")); break;
      case 9: paths.push_back(fifo); break;
      case 13: paths.push_back(dir.File("folder")); break;
      case 17: paths.push_back(large); break;
      default:
        const std::size_t size = sizes[i % std::size(sizes)];
        paths.push_back(dir.Write(FileName(i), RandomBytes(size, i)));
    }
  }
  // The digests the file methods give, once per distinct file.
  std::map<std::string, std::array<std::string, 7>> expected;
  for (const std::string& path : paths) {
    if (path != fifo && path.find("missing") == std::string::npos &&
        path.find("folder") == std::string::npos && path != large && !expected.count(path)) {
      expected[path] = FileMethodDigests(path, algorithms::kAll);
    }
  }
  // After a first batch: the process keeps the ring of its reads for the next.
  control->ChecksumFiles(paths, algorithms::kCrc32, {1 << 20, nullptr});
  const std::vector<int> descriptorsBefore = OpenDescriptors();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  for (const unsigned threads : {1u, 2u, 3u, 16u, 100u}) {
    SCOPED_TRACE(threads);
    const int stream = ::open(streamed.c_str(), O_RDONLY);
    ASSERT_GE(stream, 0);
    quv::BatchProgress progress;
    const auto results =
        control->ChecksumFiles(paths, algorithms::kAll, {1 << 20, &progress, threads});
    ASSERT_EQ(results.size(), paths.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(paths[i]);
      const Outcome outcome = results[i].outcome;
      if (paths[i] == fifo) {
        EXPECT_EQ(outcome, Outcome::kNotRegular);
      } else if (paths[i] == large) {
        EXPECT_EQ(outcome, Outcome::kLarge);
        EXPECT_EQ(results[i].size, 3u << 20);
      } else if (paths[i].find("missing") != std::string::npos) {
        EXPECT_EQ(std::make_pair(outcome, results[i].error),
                  std::make_pair(Outcome::kFailed, ENOENT));
      } else if (paths[i].find("folder") != std::string::npos) {
        EXPECT_EQ(std::make_pair(outcome, results[i].error),
                  std::make_pair(Outcome::kFailed, EISDIR));
      } else {
        EXPECT_EQ(outcome, Outcome::kDone);
        EXPECT_EQ(results[i].digests, expected[paths[i]]);
        total += results[i].size;
      }
    }
    EXPECT_EQ(progress.BytesDone(), total);
    // The process's descriptors are still open: the stream reads, the pipe writes.
    EXPECT_EQ(control->ChecksumStream(stream, algorithms::kSha256).digests[2],
              control->SHA256String(bytes, static_cast<std::int32_t>(bytes.size())));
    EXPECT_EQ(::write(ends[1], "x", 1), 1);
    ::close(stream);
  }
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// A stream is read once, as it comes, and digested with every algorithm asked: the same
// digests as the file that holds the same bytes, for every kind of descriptor.
TEST_F(ChecksumFilesTest, StreamsOfEveryKindEqualTheFileOfTheirBytes) {
  const std::string bytes = RandomBytes((5 << 20) + 333, 11);
  const std::string file = dir.Write("bytes", bytes);
  const auto expected = control->ChecksumFiles({file}, algorithms::kAll)[0].digests;
  const auto feed = [&bytes](int fd) {
    return std::thread([fd, &bytes] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, std::min<std::size_t>(
                                                                   bytes.size() - done, 70000));
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
      }
      ::close(fd);
    });
  };
  for (const std::uint32_t asked : {algorithms::kAll, algorithms::kSha256,
                                    algorithms::kMd5_32 | algorithms::kSha1}) {
    SCOPED_TRACE(asked);
    int pipeEnds[2], socketEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, socketEnds), 0);
    std::thread pipeWriter = feed(pipeEnds[1]);
    std::thread socketWriter = feed(socketEnds[1]);
    const int opened = ::open(file.c_str(), O_RDONLY);
    for (const int fd : {pipeEnds[0], socketEnds[0], opened}) {
      const quv::FileChecksums stream = control->ChecksumStream(fd, asked);
      EXPECT_EQ(stream.outcome, Outcome::kDone);
      EXPECT_EQ(stream.size, bytes.size());
      for (std::size_t a = 0; a < 7; ++a) {
        EXPECT_EQ(stream.digests[a], (asked & (1u << a)) != 0 ? expected[a] : "") << a;
      }
    }
    pipeWriter.join();
    socketWriter.join();
    for (const int fd : {pipeEnds[0], socketEnds[0], opened}) ::close(fd);
  }
  // A file from where it stands.
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_EQ(::lseek(fd, 1000, SEEK_SET), 1000);
  EXPECT_EQ(control->ChecksumStream(fd, algorithms::kSha256).digests[2],
            control->SHA256String(bytes.substr(1000), static_cast<std::int32_t>(bytes.size() - 1000)));
  ::close(fd);
  EXPECT_EQ(control->ChecksumStream(-1, algorithms::kMd5).outcome, Outcome::kFailed);
}

// All a FIFO gives from `fd` (O_NONBLOCK) until its writer closes it; "?" after 10 s, as
// when the writer wrote to a descriptor that is gone and no other writer comes.
std::string FifoToTheEnd(int fd) {
  std::string got;
  char buffer[256];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10000) == 0) return got + "?";
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return got;
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EINTR) return got + "?";
  }
}

// What a FIFO's writer sends while a batch runs, waiting for a reader or not yet there, is
// never lost: without handOverStreams the batch never opens the FIFO (the bytes are read by
// opening it afterwards); with it, the FIFO comes back open on the caller's descriptor table,
// also from a thread of the batch with a table of its own, and that descriptor gives them.
TEST_F(ChecksumFilesTest, AWriterOfAFifoInTheBatchLosesNothing) {
  const std::string first = dir.File("first-fifo");  // in the share of the caller's thread
  const std::string last = dir.File("last-fifo");    // in another thread's share
  ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(last.c_str(), 0600), 0);
  std::vector<std::string> paths{first, "/dev/null"};
  for (std::size_t i = 0; i < 200; ++i) paths.push_back(dir.Write(FileName(i), FileName(i)));
  paths.push_back(last);
  // After a first batch: the process keeps the ring of its reads for the next.
  control->ChecksumFiles({paths.begin() + 2, paths.end() - 1}, algorithms::kCrc32);
  const std::vector<int> descriptorsBefore = OpenDescriptors();
  struct Case {
    bool handOver;
    unsigned threads;
    bool writerFirst;  // the writer waits in its open before the batch starts
  };
  for (const Case c : {Case{false, 1, true}, Case{false, 3, false}, Case{true, 1, true},
                       Case{true, 1, false}, Case{true, 3, true}}) {
    SCOPED_TRACE(testing::Message() << c.handOver << " " << c.threads << " " << c.writerFirst);
    std::vector<std::thread> writers;
    for (const std::string& fifo : {first, last}) {
      writers.emplace_back([fifo] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
        if (fd < 0) return;
        const std::string sent = "sent to " + fifo;
        EXPECT_EQ(::write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        ::close(fd);
      });
    }
    if (c.writerFirst) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    quv::BatchOptions options;
    options.threads = c.threads;
    options.handOverStreams = c.handOver;
    std::vector<quv::FileChecksums> results =
        control->ChecksumFiles(paths, algorithms::kSha256, options);
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, paths.size() - 1}) {
      SCOPED_TRACE(paths[i]);
      EXPECT_EQ(results[i].outcome, Outcome::kNotRegular);
      EXPECT_EQ(results[i].digests[2], "");
      if (!c.handOver) {
        EXPECT_EQ(results[i].fd, -1);
      }
    }
    EXPECT_EQ(results[5].outcome, Outcome::kDone);
    if (c.handOver) {
      // Handed over, on this process's table, from every thread.
      ASSERT_GE(results[0].fd, 0);
      ASSERT_GE(results.back().fd, 0);
      ASSERT_GE(results[1].fd, 0);
      struct stat info;
      ASSERT_EQ(::fstat(results[1].fd, &info), 0);
      EXPECT_TRUE(S_ISCHR(info.st_mode));
      ::close(results[1].fd);
    }
    for (const std::size_t i : {std::size_t{0}, paths.size() - 1}) {
      int fd = results[i].fd;
      if (fd < 0) fd = ::open(paths[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(FifoToTheEnd(fd), "sent to " + paths[i]);
      ::close(fd);
    }
    for (std::thread& writer : writers) writer.join();
  }
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// A batch hands over a few dozen descriptors at most: past them it looks at names first and
// leaves FIFOs unopened, so that a folder of FIFOs cannot use up the process's descriptors.
TEST_F(ChecksumFilesTest, AFolderOfFifosIsNotHeldOpenWhole) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < 300; ++i) {
    paths.push_back(dir.File("fifo-" + FileName(i)));
    ASSERT_EQ(::mkfifo(paths.back().c_str(), 0600), 0);
  }
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    quv::BatchOptions options;
    options.threads = threads;
    options.handOverStreams = true;
    const auto results = control->ChecksumFiles(paths, algorithms::kMd5, options);
    std::size_t handed = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(results[i].outcome, Outcome::kNotRegular);
      // A writer that will not wait finds a reader exactly where one was handed over.
      const int writer = ::open(paths[i].c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      EXPECT_EQ(writer >= 0, results[i].fd >= 0) << paths[i];
      if (writer >= 0) ::close(writer);
      if (results[i].fd < 0) continue;
      ++handed;
      ::close(results[i].fd);
    }
    EXPECT_GE(handed, threads);
    EXPECT_LE(handed, 64u * threads);
  }
}

// A cancel ends the wait for a writer that says nothing, within the run's slice of 50 ms.
TEST_F(ChecksumFilesTest, ACancelEndsAStreamWhoseWriterIsSilent) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "abc", 3), 3);
  quv::BatchProgress progress;
  std::thread canceller([&] {
    while (progress.BytesDone() < 3) std::this_thread::yield();
    progress.Cancel();
  });
  const quv::FileChecksums stream =
      control->ChecksumStream(ends[0], algorithms::kAll, {0, &progress});
  canceller.join();
  EXPECT_EQ(stream.outcome, Outcome::kNotRun);
  EXPECT_EQ(stream.digests[2], "");
  ::close(ends[0]);
  ::close(ends[1]);
}

// A descriptor table that can take `spare` more, for the object's life: the soft limit just
// above the highest descriptor open, and the gaps below it filled.
class FewDescriptors {
 public:
  explicit FewDescriptors(std::size_t spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(OpenDescriptors().back() + 1) + spare;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filling_.push_back(fd);
    for (std::size_t k = 0; k < spare && !filling_.empty(); ++k) {
      ::close(filling_.back());
      filling_.pop_back();
    }
  }
  FewDescriptors(const FewDescriptors&) = delete;
  FewDescriptors& operator=(const FewDescriptors&) = delete;
  ~FewDescriptors() {
    for (const int fd : filling_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> filling_;
};

// FIFOs with writers that each wait for a reader, write their name and leave: once a batch
// opens one, its bytes wait in the pipe for that descriptor alone. Writers in processes of
// their own, so that they need none of the test's descriptors.
void StartFifoWriters(const std::vector<std::string>& fifos) {
  std::string script = "for f in";
  for (const std::string& fifo : fifos) script += " '" + fifo + "'";
  script += "; do (printf 'sent to %s' \"$f\" > \"$f\") </dev/null >/dev/null 2>&1 & done";
  ASSERT_EQ(std::system(script.c_str()), 0);
}

// Lets go of the writers that still wait for a reader, should any, so that none outlives
// the test: their open ends, and their write fails.
void ReleaseFifoWriters(const std::vector<std::string>& fifos) {
  for (const std::string& fifo : fifos) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
}

// Where the caller's descriptor table can take few more, a batch that hands streams over
// keeps no more open than it can give: the rest are left unopened, and their writers wait
// for the caller. Every FIFO's bytes arrive, on the descriptor handed over or by opening the
// FIFO afterwards; none comes back as unopened when its writer has already gone.
TEST_F(ChecksumFilesTest, FifosBeyondTheFreeDescriptorsLoseNothing) {
  std::vector<std::string> fifos;
  for (std::size_t i = 0; i < 60; ++i) {
    fifos.push_back(dir.File(std::string("s").append(FileName(i))));
    ASSERT_EQ(::mkfifo(fifos.back().c_str(), 0600), 0);
  }
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < 62; ++i) paths.push_back(dir.Write(std::string("r").append(FileName(i)), "r"));
  paths.insert(paths.end(), fifos.begin(), fifos.end());
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    StartFifoWriters(fifos);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writers wait in open
    std::vector<quv::FileChecksums> results;
    std::vector<std::string> received;
    {
      FewDescriptors few(30);
      quv::BatchOptions options;
      options.threads = threads;
      options.handOverStreams = true;
      results = control->ChecksumFiles(paths, algorithms::kMd5, options);
      // The writers of FIFOs handed over have written and gone by now.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      for (std::size_t i = 62; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        ASSERT_EQ(results[i].outcome, Outcome::kNotRegular) << results[i].error;
        int fd = results[i].fd;
        if (fd < 0) fd = ::open(paths[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        received.push_back(FifoToTheEnd(fd));
        ::close(fd);
      }
    }
    ReleaseFifoWriters(fifos);
    for (std::size_t i = 0; i < 62; ++i) EXPECT_EQ(results[i].outcome, Outcome::kDone);
    for (std::size_t i = 0; i < fifos.size(); ++i) EXPECT_EQ(received[i], "sent to " + fifos[i]);
  }
}

// A batch that waits for another batch (here a stream whose writer says nothing) sees its
// cancel while it waits, and the other goes on undisturbed.
TEST_F(ChecksumFilesTest, ACancelEndsTheWaitForAnotherBatch) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::write(ends[1], "abc", 3), 3);
  quv::BatchProgress silent;
  std::atomic<bool> streamEnded{false};
  quv::FileChecksums stream;
  std::thread streaming([&] {
    stream = control->ChecksumStream(ends[0], algorithms::kCrc32, {0, &silent});
    streamEnded = true;
  });
  while (silent.BytesDone() < 3) std::this_thread::yield();  // it holds the batches' turn

  quv::QUVChecksum other;
  const std::string file = dir.Write("abc", "abc");
  quv::BatchProgress waiting;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    waiting.Cancel();
  });
  const auto results = other.ChecksumFiles({file}, algorithms::kCrc32, {0, &waiting});
  canceller.join();
  EXPECT_FALSE(streamEnded.load());
  EXPECT_EQ(results[0].outcome, Outcome::kNotRun);

  ASSERT_EQ(::write(ends[1], "def", 3), 3);
  ::close(ends[1]);
  streaming.join();
  ::close(ends[0]);
  EXPECT_EQ(stream.outcome, Outcome::kDone);
  EXPECT_EQ(stream.digests[1], control->CRC32String("abcdef", 6));
}

// A descriptor that no read can ever come from fails at once with EBADF, where waiting for
// it to become readable would wait for ever.
TEST_F(ChecksumFilesTest, ADescriptorThatCannotBeReadFailsAtOnce) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const std::string file = dir.Write("abc", "abc");
  const int pathOnly = ::open(file.c_str(), O_PATH | O_CLOEXEC);
  const int writeOnly = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  for (const int fd : {ends[1], pathOnly, writeOnly}) {
    SCOPED_TRACE(fd);
    const quv::FileChecksums result = control->ChecksumStream(fd, algorithms::kMd5);
    EXPECT_EQ(result.outcome, Outcome::kFailed);
    EXPECT_EQ(result.error, EBADF);
    EXPECT_EQ(result.digests[4], "");
  }
  for (const int fd : {ends[0], ends[1], pathOnly, writeOnly}) ::close(fd);
}

// A file given as a descriptor is read at offsets from where it stands and left at its end,
// as a read to its end leaves it; a file that refuses offsets is read as it comes.
TEST_F(ChecksumFilesTest, AFileDescriptorIsReadFromWhereItStands) {
  const std::string file = dir.Write("abcdef", "abcdef");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
  const quv::FileChecksums rest = control->ChecksumStream(fd, algorithms::kMd5);
  EXPECT_EQ(rest.digests[4], control->MD5String("def", 3));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 6);
  ::close(fd);
}

TEST_F(ChecksumFilesTest, AlgorithmsThatDoNotExistAreRefusedAndABatchNeedsNoJob) {
  EXPECT_THROW(control->ChecksumFiles({}, 0), std::invalid_argument);
  EXPECT_THROW(control->ChecksumFiles({}, algorithms::kAll + 1), std::invalid_argument);
  EXPECT_TRUE(control->ChecksumFiles({}, algorithms::kAll).empty());
  // Beside a running job, which it leaves alone.
  HeldFifo fifo(dir.File("fifo"));
  control->NewCheckSumFile("crc32", fifo.path());
  const std::string file = dir.Write("abc", "abc");
  const auto results = control->ChecksumFiles({file}, algorithms::kCrc32);
  EXPECT_EQ(results[0].digests[1], "352441c2");
  fifo.Write("abc");
  fifo.Close();
  TickUntilIdle();
  EXPECT_EQ(recorder.events.back(), "Finished 352441c2");
}

}  // namespace
}  // namespace quvtest
