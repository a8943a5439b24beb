// The background job through interface1: start, poll, pause, resume, cancel, and what it
// leaves behind. A FIFO stands in for a file where a test must decide when each block of
// the job's input arrives.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine_loader.h"
#include "test_files.h"

namespace quvtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class JobTest : public testing::Test {
 protected:
  std::int32_t Start(const std::string& path, std::int32_t selector,
                     const char* initial = "initial text") {
    return engine.Call("newexecute", path.c_str(), const_cast<char*>(initial), selector);
  }
  // Polls "getstatus" as the control does, until the job has ended; returns how long it took.
  Clock::duration WaitUntilIdle(Clock::duration limit = 30s) {
    const auto start = Clock::now();
    while (engine.Call("getstatus") == 1) {
      if (Clock::now() - start > limit) {
        ADD_FAILURE() << "the job did not end";
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    return Clock::now() - start;
  }
  std::string Sum() {
    ResultBuffer buffer;
    EXPECT_EQ(engine.Call("getsum", buffer.bytes), 0);
    return buffer.Text();
  }

  Engine engine = Engine::FreshCopy();  // a job state of this test's own
  TempDir dir;
};

TEST_F(JobTest, EverySelectorComputesTheFilesChecksum) {
  const std::string data = RandomBytes((1 << 20) + 5, 1);
  const std::string path = dir.Write("data", data);
  for (const AlgorithmCommands& algorithm : kAlgorithms) {
    SCOPED_TRACE(algorithm.name);
    ResultBuffer initial;  // the control's 300 blanks
    ASSERT_EQ(engine.Call("newexecute", path.c_str(), initial.bytes, algorithm.selector), 0);
    WaitUntilIdle();
    EXPECT_EQ(engine.Call("getreturnvalue"), 0);
    EXPECT_EQ(Sum(), engine.StringSum(algorithm.stringCommand, data));
    EXPECT_EQ(engine.Call("getprogress"), 100);
  }
}

// A job over a /proc file (size 0, bytes a read at a time) digests all of it.
TEST_F(JobTest, PseudoFileIsReadToItsEnd) {
  const std::string path = "/proc/kallsyms";
  const std::optional<std::string> bytes = ReadToTheEnd(path);
  if (!bytes || bytes->size() < 65536) GTEST_SKIP() << path << " is too short here";
  ResultBuffer initial;
  ASSERT_EQ(engine.Call("newexecute", path.c_str(), initial.bytes, 3), 0);
  WaitUntilIdle();
  EXPECT_EQ(engine.Call("getreturnvalue"), 0);
  EXPECT_EQ(Sum(), engine.StringSum("sha256string", *bytes));
}

TEST_F(JobTest, StatusIsOneFromTheStartUntilTheResultsAreFinal) {
  // A job that fails leaves return value 1 behind, which the next job shows while it runs.
  ASSERT_EQ(Start(dir.File("missing"), 2), 0);
  WaitUntilIdle();
  ASSERT_EQ(engine.Call("getreturnvalue"), 1);

  HeldFifo fifo(dir.File("fifo"));
  ASSERT_EQ(Start(fifo.path(), 3, "initial text"), 0);
  EXPECT_EQ(engine.Call("getstatus"), 1);
  EXPECT_EQ(engine.Call("getprogress"), 0);
  EXPECT_EQ(engine.Call("getreturnvalue"), 1);
  EXPECT_EQ(Sum(), "initial text");
  // String commands may run while a job works.
  EXPECT_EQ(engine.StringSum("md5string", "abc"), "900150983cd24fb0d6963f7d28e17f72");

  fifo.Write("abc");
  fifo.WaitUntilDrained();
  EXPECT_EQ(engine.Call("getstatus"), 1);
  fifo.Close();
  WaitUntilIdle();
  EXPECT_EQ(engine.Call("getreturnvalue"), 0);
  EXPECT_EQ(Sum(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(JobTest, CancelEndsAfterTheNextLookWithTheChecksumOfTheBytesRead) {
  const std::string first = RandomBytes(4096, 1);
  HeldFifo fifo(dir.File("fifo"));
  ASSERT_EQ(Start(fifo.path(), 4), 0);
  fifo.Write(first);
  fifo.WaitUntilDrained();
  // The job waits for its second block, which does not come; the cancel reaches it all the
  // same, and the look at the flags still waits its 50 ms.
  const auto sent = Clock::now();
  EXPECT_EQ(engine.Call("cancel"), 0);
  WaitUntilIdle(5s);
  EXPECT_GE(Clock::now() - sent, 50ms);
  EXPECT_EQ(engine.Call("getreturnvalue"), 2);
  EXPECT_EQ(Sum(), engine.StringSum("sha1string", first));
}

TEST_F(JobTest, ResumeBeforeTheNextLookUndoesTheCancel) {
  const std::string first = RandomBytes(4096, 3), second = RandomBytes(100, 4);
  HeldFifo fifo(dir.File("fifo"));
  ASSERT_EQ(Start(fifo.path(), 5), 0);
  fifo.Write(first);
  fifo.WaitUntilDrained();
  engine.Call("cancel");
  engine.Call("resume");
  fifo.Write(second);
  fifo.Close();
  WaitUntilIdle();
  EXPECT_EQ(engine.Call("getreturnvalue"), 0);
  EXPECT_EQ(Sum(), engine.StringSum("md5string", first + second));
}

TEST_F(JobTest, ResumeDuringThePausedWaitDoesNotUndoTheCancel) {
  const std::string first = RandomBytes(4096, 5), second = RandomBytes(4096, 6);
  HeldFifo fifo(dir.File("fifo"));
  ASSERT_EQ(Start(fifo.path(), 7), 0);
  fifo.Write(first);
  fifo.WaitUntilDrained();
  engine.Call("pause");
  fifo.Write(second);
  fifo.WaitUntilDrained();  // the job has taken the block and waits its 50 ms
  engine.Call("cancel");
  engine.Call("resume");
  WaitUntilIdle();
  EXPECT_EQ(engine.Call("getreturnvalue"), 2);
  EXPECT_EQ(Sum(), engine.StringSum("quv32string", first + second));
}

TEST_F(JobTest, PauseSlowsTheJobButDoesNotHaltIt) {
  const std::string data = RandomBytes(4 * 4096, 7);
  HeldFifo fifo(dir.File("fifo"));
  ASSERT_EQ(Start(fifo.path(), 1), 0);
  engine.Call("pause");
  const auto start = Clock::now();
  fifo.Write(data);
  fifo.Close();
  WaitUntilIdle();
  // Every block after the pause costs a wait of 50 ms.
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_EQ(engine.Call("getreturnvalue"), 0);
  EXPECT_EQ(Sum(), engine.StringSum("adler32string", data));
}

TEST_F(JobTest, StartClearsAnEarlierPause) {
  // Paused, 1 MiB would take 256 waits of 50 ms; the start clears both flags.
  const std::string path = dir.Write("data", RandomBytes(1 << 20, 8));
  engine.Call("pause");
  engine.Call("cancel");
  ASSERT_EQ(Start(path, 2), 0);
  EXPECT_LT(WaitUntilIdle(), 5s);
  EXPECT_EQ(engine.Call("getreturnvalue"), 0);
}

TEST_F(JobTest, RefusedSelectorReplacesTheTextsButStartsNothing) {
  for (std::int32_t selector : {0, 8, -1, INT32_MAX}) {
    SCOPED_TRACE(selector);
    const std::string text = "text of " + std::to_string(selector);
    EXPECT_EQ(Start("/nonexistent", selector, text.c_str()), 1);
    EXPECT_EQ(engine.Call("getstatus"), 0);
    EXPECT_EQ(Sum(), text);
  }
  // While a job runs, a refused start leaves it running.
  HeldFifo fifo(dir.File("fifo"));
  ASSERT_EQ(Start(fifo.path(), 2), 0);
  EXPECT_EQ(Start("/nonexistent", 0, "replaced"), 1);
  EXPECT_EQ(engine.Call("getstatus"), 1);
  EXPECT_EQ(Sum(), "replaced");
  fifo.Write("abc");
  fifo.Close();
  WaitUntilIdle();
  EXPECT_EQ(engine.Call("getreturnvalue"), 0);
  EXPECT_EQ(Sum(), "352441c2");
}

TEST_F(JobTest, UnopenableFileEndsAtOnceKeepingTheInitialText) {
  for (const std::string& path : {dir.File("missing"), dir.path(), std::string()}) {
    SCOPED_TRACE(path);
    const std::string out = CapturedStdout([&] {
      ASSERT_EQ(Start(path, 3, "keep me"), 0);
      WaitUntilIdle();
    });
    EXPECT_EQ(out, "error opening input file \n");
    EXPECT_EQ(engine.Call("getreturnvalue"), 1);
    EXPECT_EQ(Sum(), "keep me");
  }
}

TEST_F(JobTest, EmptyAndTinyFilesReportTheirFinalProgress) {
  struct Case {
    std::size_t size;
    std::int32_t progress;
    const char* crc;
  };
  for (const Case c : {Case{0, 0, "00000000"}, Case{97, 99, nullptr}, Case{3, 100, nullptr}}) {
    SCOPED_TRACE(c.size);
    const std::string data(c.size, 'q');
    ASSERT_EQ(Start(dir.Write("file", data), 2), 0);
    WaitUntilIdle();
    EXPECT_EQ(engine.Call("getreturnvalue"), 0);
    EXPECT_EQ(engine.Call("getprogress"), c.progress);
    EXPECT_EQ(Sum(), engine.StringSum("crc32string", data));
  }
}

TEST_F(JobTest, KeepsPathsUpToPathMaxAndRefusesLongerOnes) {
  // A path of over 1000 characters, far beyond the 254 of a short text field.
  std::string folder = dir.path();
  for (int i = 0; i < 5; ++i) {
    folder += "/" + std::string(200, static_cast<char>('a' + i));
    ASSERT_TRUE(std::filesystem::create_directory(folder));
  }
  const std::string path = folder + "/data";
  std::filesystem::copy_file(dir.Write("short", "abc"), path);
  ASSERT_GT(path.size(), 1000u);
  ASSERT_EQ(Start(path, 2), 0);
  WaitUntilIdle();
  EXPECT_EQ(engine.Call("getreturnvalue"), 0);
  EXPECT_EQ(Sum(), "352441c2");

  // Longer than PATH_MAX: the job fails as an unopenable file, never reading a cut path.
  const std::string tooLong = path + "/" + std::string(PATH_MAX, 'z');
  CapturedStdout([&] {
    ASSERT_EQ(Start(tooLong, 2, "initial"), 0);
    WaitUntilIdle();
  });
  EXPECT_EQ(engine.Call("getreturnvalue"), 1);
  EXPECT_EQ(Sum(), "initial");
}

TEST_F(JobTest, LongInitialTextIsKeptUpToTheFieldSize) {
  HeldFifo fifo(dir.File("fifo"));
  ResultBuffer initial;  // 300 blanks and no NUL
  ASSERT_EQ(engine.Call("newexecute", fifo.path().c_str(), initial.bytes, 1), 0);
  EXPECT_EQ(Sum(), std::string(254, ' '));
  fifo.Close();
  WaitUntilIdle();
  EXPECT_EQ(Sum(), "00000001");
}

TEST_F(JobTest, NewJobSupersedesARunningOne) {
  const std::string big = dir.Write("big", RandomBytes(8 << 20, 9));
  ASSERT_EQ(Start(big, 3), 0);
  engine.Call("pause");
  ASSERT_EQ(Start(dir.Write("abc", "abc"), 5), 0);
  WaitUntilIdle();
  EXPECT_EQ(engine.Call("getreturnvalue"), 0);
  EXPECT_EQ(Sum(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(JobTest, FileCommandDuringAJobCancelsItFirst) {
  const std::string big = dir.Write("big", RandomBytes(8 << 20, 10));
  ASSERT_EQ(Start(big, 3), 0);
  engine.Call("pause");
  EXPECT_EQ(engine.FileSum("crc32file", dir.Write("abc", "abc")), "352441c2");
  EXPECT_EQ(engine.Call("getstatus"), 0);
  EXPECT_EQ(engine.Call("getreturnvalue"), 2);
}

TEST_F(JobTest, ProgressIsRightForFilesOfMoreThanTwoGiB) {
  const std::string path = dir.File("sparse");
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 3LL << 30), 0);
  ::close(fd);
  ASSERT_EQ(Start(path, 2), 0);
  std::int32_t progress = 0;
  const auto deadline = Clock::now() + 60s;
  while (progress == 0 && engine.Call("getstatus") == 1 && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    progress = engine.Call("getprogress");
  }
  EXPECT_GT(progress, 0);
  EXPECT_LE(progress, 100);
  engine.Call("cancel");
  WaitUntilIdle();
  EXPECT_EQ(engine.Call("getreturnvalue"), 2);
}

TEST_F(JobTest, StringCommandsOnOtherThreadsWhileAJobRuns) {
  HeldFifo fifo(dir.File("fifo"));
  ASSERT_EQ(Start(fifo.path(), 3), 0);
  auto hammer = [this](std::uint64_t seed) {
    for (int i = 0; i < 200; ++i) {
      const std::string data = RandomBytes(seed % 3000 + i, seed + i);
      const std::string once = engine.StringSum("sha256string", data);
      ASSERT_EQ(engine.StringSum("sha256string", data), once);
    }
  };
  std::thread a(hammer, 1), b(hammer, 2);
  const std::string data = RandomBytes(100000, 11);
  fifo.Write(data.substr(0, 50000));
  for (int i = 0; i < 100; ++i) engine.Call("getprogress");
  fifo.Write(data.substr(50000));
  fifo.Close();
  a.join();
  b.join();
  WaitUntilIdle();
  EXPECT_EQ(Sum(), engine.StringSum("sha256string", data));
}

TEST(JobLifetime, UnloadingWaitsForARunningWorker) {
  TempDir dir;
  const std::string path = dir.Write("big", RandomBytes(8 << 20, 12));
  for (int i = 0; i < 3; ++i) {
    Engine engine = Engine::FreshCopy();
    ASSERT_EQ(engine.Call("newexecute", path.c_str(), const_cast<char*>(""), 3), 0);
    engine.Call("pause");
    // The engine goes away with its worker still reading; nothing may crash.
  }
}

TEST(JobLifetime, WorkerThreadTextsWhenDebugging) {
  TempDir dir;
  const std::string path = dir.Write("abc", "abc");
  ::setenv("QUVSUM_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  {
    const Engine engine = Engine::FreshCopy();
    engine.Call("newexecute", path.c_str(), const_cast<char*>(""), 1);
    while (engine.Call("getstatus") == 1) std::this_thread::sleep_for(1ms);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("QUVSUM_DEBUG");
  EXPECT_EQ(err,
            "DLL_PROCESS_ATTACH \nDLL_THREAD_ATTACH \nDLL_THREAD_DETACH \nDLL_PROCESS_DETACH \n");
}

}  // namespace
}  // namespace quvtest
