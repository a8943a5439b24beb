// Input a host may hand the control on purpose or by accident: odd paths and special files,
// odd texts and counts, files that change while they are read. Each ends in a clear result
// or error; nothing hangs and nothing is lost.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "control_fixture.h"

namespace quvtest {
namespace {

using Events = std::vector<std::string>;
const std::string kInvalid = "ErrorCode 5 The input file or path is invalid";

std::string Crc32Of(const std::string& data) {
  char text[9];
  std::snprintf(
      text, sizeof(text), "%08lx",
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  return text;
}

TEST_F(ControlTest, SpecialFilesAndPathsGiveClearAnswers) {
  const std::string socketPath = dir.File("socket");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string path;
    std::string result;
    Events events;
  };
  const std::string tooLong = dir.path() + "/" + std::string(PATH_MAX, 'x');
  const Case cases[] = {
      {dir.File("missing"), "", {kInvalid}},
      {dir.path(), "", {kInvalid}},
      {socketPath, "", {kInvalid}},
      {tooLong, "", {kInvalid}},
      {dir.File("missing") + std::string(1, '\0') + "x", "", {kInvalid}},
      {"/dev/null", "00000000", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 80));
    recorder.events.clear();
    EXPECT_EQ(control->CRC32File(c.path), c.result);
    EXPECT_EQ(recorder.events, c.events);
  }
  ::close(listener);

  // A FIFO without a writer is not an empty input: the method waits for the writer's bytes.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(fifo, std::ios::binary) << "abc";
  });
  recorder.events.clear();
  EXPECT_EQ(control->CRC32File(fifo), "352441c2");
  EXPECT_TRUE(recorder.events.empty());
  // Had the method not waited, the writer would wait for a reader: this one lets it go.
  const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  ::close(release);
}

TEST_F(ControlTest, NamesWithAnyBytesAndLongPaths) {
  std::string deep = dir.path();
  while (deep.size() < 1200) {
    deep += "/" + std::string(250, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(deep));
  }
  const std::string names[] = {
      dir.File("with blanks and\nnewline"),
      dir.File("non-utf8 \xff\xfe\x80 name"),
      dir.File("-leading-dash"),
      dir.File("back\\slash"),
      dir.File(std::string(255, 'n')),
      deep + "/file",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 80));
    std::ofstream(name, std::ios::binary) << "abc";
    EXPECT_EQ(control->CRC32File(name), "352441c2");
    recorder.events.clear();
    control->NewCheckSumFile("crc32", name);
    TickUntilIdle();
    EXPECT_EQ(recorder.events.back(), "Finished 352441c2");
  }
}

TEST_F(ControlTest, SelectionsThatNameNoAlgorithm) {
  const std::string file = dir.Write("abc", "abc");
  const std::string selections[] = {"",
                                    " ",
                                    "sha256",
                                    "sha-256 ",
                                    "\xef\xbc\xb3HA-256",
                                    "crc32\xff",
                                    std::string("md5\0", 4),
                                    "SHA\xcc\x81-1"};
  for (const std::string& selection : selections) {
    SCOPED_TRACE(selection);
    recorder.events.clear();
    control->NewCheckSumFile(selection, file);
    EXPECT_EQ(recorder.events,
              (Events{"Progress 0", "ErrorCode 7 Invalid checksum selection", "Finished "}));
  }
}

TEST_F(ControlTest, TextsWithAnyBytesAndCounts) {
  const std::string binary("\0\xff\x80\n\r\0abc", 9);
  EXPECT_EQ(control->CRC32String(binary, 9), Crc32Of(binary));
  EXPECT_EQ(control->CRC32String(binary, 0), "00000000");
  EXPECT_EQ(control->CRC32String(binary, -1), "00000000");
  EXPECT_EQ(control->CRC32String(binary, INT32_MIN), "00000000");
  // The most the engine is given: the text and the NUL the bridge appends to it.
  EXPECT_EQ(control->CRC32String(binary, INT32_MAX), Crc32Of(binary + '\0'));
  const std::string big = RandomBytes(5 << 20, 4);
  EXPECT_EQ(control->CRC32String(big, static_cast<std::int32_t>(big.size())), Crc32Of(big));
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(ControlTest, EndlessInputRunsUntilCancelled) {
  control->NewCheckSumFile("crc32", "/dev/zero");
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_TRUE(TimerEnabled());  // still reading: /dev/zero has no end
  control->CancelExecution();
  recorder.events.clear();
  TickUntilIdle();
  EXPECT_EQ(recorder.events, (Events{"ErrorCode 9 User abort", "Progress 100", "Finished "}));
}

TEST_F(ControlTest, FileThatGrowsOrShrinksWhileItIsRead) {
  const std::string original = RandomBytes(64 << 20, 5);
  const std::string path = dir.Write("changing", original);
  // Grows: read to its new end.
  control->NewCheckSumFile("crc32", path);
  control->PauseExecution();
  const std::string extra = RandomBytes(1 << 20, 6);
  std::ofstream(path, std::ios::binary | std::ios::app) << extra;
  control->ResumeExecution();
  TickUntilIdle();
  EXPECT_EQ(recorder.events.back(), "Finished " + Crc32Of(original + extra));
  EXPECT_EQ(recorder.events[recorder.events.size() - 2], "Progress 100");

  // Shrinks: ends at the new end, long before the bytes already read could reach it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << original;
  recorder.events.clear();
  control->NewCheckSumFile("crc32", path);
  control->PauseExecution();
  std::filesystem::resize_file(path, 48 << 20);
  control->ResumeExecution();
  TickUntilIdle();
  EXPECT_EQ(recorder.events.back(), "Finished " + Crc32Of(original.substr(0, 48 << 20)));
}

TEST_F(ControlTest, SparseFileOfFiveGiB) {
  const std::string path = dir.File("sparse");
  { std::ofstream(path, std::ios::binary); }
  std::filesystem::resize_file(path, 5ULL << 30);
  // The CRC-32 of 5 GiB of zeros, by zlib in 1 MiB steps.
  const std::string zeros(1 << 20, '\0');
  uLong expected = crc32(0, nullptr, 0);
  for (int i = 0; i < 5 * 1024; ++i) {
    expected = crc32(expected, reinterpret_cast<const Bytef*>(zeros.data()), 1 << 20);
  }
  char text[9];
  std::snprintf(text, sizeof(text), "%08lx", expected);

  control->NewCheckSumFile("crc32", path);
  TickUntilIdle(2000);
  std::vector<int> progress;
  for (const std::string& event : recorder.events) {
    if (event.starts_with("Progress ")) progress.push_back(std::stoi(event.substr(9)));
  }
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_TRUE(
      std::any_of(progress.begin(), progress.end(), [](int p) { return p > 0 && p < 100; }));
  EXPECT_EQ(recorder.events.back(), std::string("Finished ") + text);
}

}  // namespace
}  // namespace quvtest
