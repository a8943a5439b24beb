// Jobs and file commands over streams: FIFOs, pipes and terminals. A stream is waited on, not
// taken for empty input when no writer has come yet, and a cancel or the unloading of the
// engine reaches a run whose writer is silent.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine_loader.h"
#include "test_files.h"

namespace quvtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class Kind {
  kFifo,               // a FIFO whose writer the test holds open from the start
  kFifoWithoutWriter,  // a FIFO that no one writes to until the test sends
  kPipe,               // a pipe, read through /proc/self/fd
  kTerminal,           // the terminal side of a pseudo-terminal
};

// The writing end of a stream that the engine reads by its path.
class StreamSource {
 public:
  StreamSource(Kind kind, const std::string& fifoPath) : kind_(kind) {
    switch (kind) {
      case Kind::kFifo:
      case Kind::kFifoWithoutWriter:
        path_ = fifoPath;
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        // O_RDWR: a writer that does not wait for a reader.
        if (kind == Kind::kFifo) writer_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        break;
      case Kind::kPipe: {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        reader_ = ends[0];
        writer_ = ends[1];
        path_ = "/proc/self/fd/" + std::to_string(reader_);
        break;
      }
      case Kind::kTerminal:
        writer_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (writer_ < 0 || ::grantpt(writer_) != 0 || ::unlockpt(writer_) != 0) {
          throw std::runtime_error("posix_openpt");
        }
        path_ = ::ptsname(writer_);
        break;
    }
  }
  StreamSource(const StreamSource&) = delete;
  StreamSource& operator=(const StreamSource&) = delete;
  ~StreamSource() {
    End();
    if (reader_ >= 0) ::close(reader_);
  }

  const std::string& path() const { return path_; }

  void Write(const std::string& bytes) {
    if (writer_ < 0) OpenWriter();
    ASSERT_GE(writer_, 0) << "no reader came";
    // Pieces of odd sizes, so the reads fall anywhere across the blocks.
    static constexpr std::size_t kPieces[] = {1, 4095, 4097, 70001, 333};
    for (std::size_t done = 0, piece = 0; done < bytes.size(); ++piece) {
      const std::size_t length = std::min(kPieces[piece % 5], bytes.size() - done);
      ASSERT_EQ(::write(writer_, bytes.data() + done, length), static_cast<ssize_t>(length));
      done += length;
    }
  }

  // Bytes written that no reader has taken yet (FIFOs and pipes).
  int Unread() const {
    int unread = -1;
    return ::ioctl(writer_, FIONREAD, &unread) == 0 ? unread : -1;
  }

  // Waits, up to 10 s, until the reader has taken every byte written.
  void WaitUntilTaken() const {
    const auto deadline = Clock::now() + 10s;
    while (Unread() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(Unread(), 0);
  }

  // Ends the input: the writer goes (for a FIFO without one, a writer comes and goes).
  void End() {
    if (writer_ < 0 && kind_ == Kind::kFifoWithoutWriter) {
      writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // fails with no reader
    }
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
  }

 private:
  // Opens the FIFO for writing once a reader has it open, giving up after 10 s rather than
  // waiting in open() for a reader that has already gone.
  void OpenWriter() {
    const auto deadline = Clock::now() + 10s;
    do {
      writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer_ >= 0) {
        ::fcntl(writer_, F_SETFL, O_WRONLY);
        return;
      }
      std::this_thread::sleep_for(1ms);
    } while (errno == ENXIO && Clock::now() < deadline);
  }

  Kind kind_;
  std::string path_;
  int reader_ = -1;
  int writer_ = -1;
};

class StreamInputTest : public testing::Test {
 protected:
  std::int32_t Start(const std::string& path, std::int32_t selector) {
    return engine.Call("newexecute", path.c_str(), const_cast<char*>("initial"), selector);
  }
  // Polls "getstatus" until the job has ended; a job that outlives `limit` is a failure.
  void WaitUntilIdle(Clock::duration limit) {
    const auto start = Clock::now();
    while (engine.Call("getstatus") == 1) {
      if (Clock::now() - start > limit) {
        ADD_FAILURE() << "the job did not end";
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  std::string Sum() {
    ResultBuffer buffer;
    engine.Call("getsum", buffer.bytes);
    return buffer.Text();
  }
  std::string Sha256(const std::string& data) { return engine.StringSum("sha256string", data); }

  Engine engine = Engine::FreshCopy();
  TempDir dir;
};

TEST_F(StreamInputTest, CancelReachesAJobWhoseWriterIsSilent) {
  struct Case {
    const char* name;
    Kind kind;
    std::string written;  // before the writer falls silent
    bool pausedFirst;
  };
  const Case cases[] = {
      {"FIFO, nothing written", Kind::kFifo, "", false},
      // The part of the second block is in the checksum: every byte taken counts.
      {"FIFO, a block and part of the next", Kind::kFifo, RandomBytes(4096 + 100, 1), false},
      {"FIFO paused first, part of a block", Kind::kFifo, RandomBytes(100, 2), true},
      {"FIFO that no writer has opened", Kind::kFifoWithoutWriter, "", false},
      {"pipe, part of a block", Kind::kPipe, RandomBytes(100, 3), false},
      {"terminal, nothing typed", Kind::kTerminal, "", false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSource source(c.kind, dir.File("fifo" + std::to_string(index++)));
    ASSERT_EQ(Start(source.path(), 3), 0);
    if (c.pausedFirst) engine.Call("pause");
    if (!c.written.empty()) {
      source.Write(c.written);
      source.WaitUntilTaken();
    }
    std::this_thread::sleep_for(100ms);  // the job waits in earnest
    ASSERT_EQ(engine.Call("getstatus"), 1);
    engine.Call("cancel");
    WaitUntilIdle(5s);  // a watchdog, not a speed goal
    EXPECT_EQ(engine.Call("getreturnvalue"), 2);
    EXPECT_EQ(Sum(), Sha256(c.written));
  }
}

TEST_F(StreamInputTest, StreamsHashAsTheBytesTheirWriterSends) {
  enum class Route { kJob, kFileCommand };
  struct Case {
    const char* name;
    Kind kind;
    Route route;
    std::string data;
    Clock::duration writerComesAfter;
  };
  const Case cases[] = {
      // The run waits for the writer rather than taking the FIFO for empty input.
      {"FIFO, late writer, job", Kind::kFifoWithoutWriter, Route::kJob, RandomBytes(100000, 4), 1s},
      {"FIFO, late writer, file command", Kind::kFifoWithoutWriter, Route::kFileCommand,
       RandomBytes(100000, 5), 1s},
      // A writer that comes and goes without a byte is the end of an empty input.
      {"FIFO, late writer of nothing, job", Kind::kFifoWithoutWriter, Route::kJob, "", 1s},
      {"pipe, job", Kind::kPipe, Route::kJob, RandomBytes(300000, 6), 0s},
      {"pipe, file command", Kind::kPipe, Route::kFileCommand, RandomBytes(300000, 7), 0s},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSource source(c.kind, dir.File("fifo" + std::to_string(index++)));
    std::thread writer([&] {
      std::this_thread::sleep_for(c.writerComesAfter);
      source.Write(c.data);
      source.End();
    });
    if (c.route == Route::kJob) {
      ASSERT_EQ(Start(source.path(), 3), 0);
      if (c.writerComesAfter > 0s) {
        std::this_thread::sleep_for(c.writerComesAfter / 2);
        EXPECT_EQ(engine.Call("getstatus"), 1) << "the job did not wait for its writer";
      }
      WaitUntilIdle(30s);
      EXPECT_EQ(engine.Call("getreturnvalue"), 0);
      EXPECT_EQ(Sum(), Sha256(c.data));
    } else {
      EXPECT_EQ(engine.FileSum("sha256file", source.path()), Sha256(c.data));
    }
    writer.join();
  }
}

TEST_F(StreamInputTest, APausedJobLeavesTheBytesInThePipeUntilResumed) {
  StreamSource source(Kind::kFifo, dir.File("fifo"));
  ASSERT_EQ(Start(source.path(), 5), 0);
  engine.Call("pause");
  std::this_thread::sleep_for(150ms);  // paused while no byte comes
  ASSERT_EQ(engine.Call("getstatus"), 1);

  const std::string data = RandomBytes(48 * 1024, 8);  // fits in the pipe: the write returns
  const auto written = Clock::now();
  source.Write(data);
  std::this_thread::sleep_for(120ms);
  const int unread = source.Unread();
  const auto waited = Clock::now() - written;
  // A paused run takes at most one block per wait of 50 ms and leaves the rest in the pipe.
  const auto blocks = 2 + waited / 50ms;
  EXPECT_GE(unread, static_cast<int>(data.size()) - static_cast<int>(blocks * 4096));

  engine.Call("resume");
  source.WaitUntilTaken();
  source.End();
  WaitUntilIdle(10s);
  EXPECT_EQ(engine.Call("getreturnvalue"), 0);
  EXPECT_EQ(Sum(), engine.StringSum("md5string", data));
}

TEST(StreamInputLifetime, UnloadingReturnsWhileAJobWaitsOnAStream) {
  struct Case {
    const char* name;
    Kind kind;
    bool paused;
  };
  const Case cases[] = {
      {"FIFO, silent writer", Kind::kFifo, false},
      {"FIFO, silent writer, paused job", Kind::kFifo, true},
      {"FIFO that no writer has opened", Kind::kFifoWithoutWriter, false},
      {"terminal, nothing typed", Kind::kTerminal, false},
  };
  TempDir dir;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSource source(c.kind, dir.File("fifo" + std::to_string(index++)));
    std::optional<Engine> engine(Engine::FreshCopy());
    ASSERT_EQ(engine->Call("newexecute", source.path().c_str(), const_cast<char*>(""), 2), 0);
    if (c.paused) engine->Call("pause");
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(engine->Call("getstatus"), 1);
    // The unloading stops the worker; should it hang, ending the input frees it.
    auto unloading = std::async(std::launch::async, [&] { engine.reset(); });
    if (unloading.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "unloading waited for the writer";
      source.End();
    }
    unloading.get();
  }
}

}  // namespace
}  // namespace quvtest
