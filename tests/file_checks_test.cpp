// The file checks, the integrity sum and the packing of its halves.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <span>
#include <thread>

#include "deployment_fixture.h"

namespace quvtest {
namespace {

using quv::deployment::kFalse;
using quv::deployment::kTrue;
using quv::deployment::ZipClass;

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (::readdir(fds) != nullptr) ++count;
    ::closedir(fds);
  }
  return count;
}

TEST(FileChecks, CheckInputFileTellsReadableFilesFromTheRest) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    quv::deployment::Boolean expected;
  };
  // clang-format off
  const Case cases[] = {
      {dir.Write("empty", ""),            kTrue},
      {dir.Write("small", "abc"),         kTrue},
      {dir.Write("large", std::string(100000, 'x')), kTrue},
      {"/dev/null",                       kTrue},
      {fifo,                              kTrue},   // no writer: must not hang
      {dir.File("missing"),               kFalse},
      {dir.path(),                        kFalse},  // a folder
      {"",                                kFalse},
      {dir.File("small") + std::string(1, '\0') + "x", kFalse},  // a NUL inside
  };
  // clang-format on
  const std::size_t descriptors = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ZipClass::CheckInputFile(c.path), c.expected);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(FileChecks, CheckInputFileLeavesAWriterWaitingForItsReader) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer that waits in open() for a reader, as a shell's "> fifo" does. Were the check
  // to open the FIFO, the writer would go on and find no reader once the check had closed.
  std::atomic<bool> writerGoes{false};
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    writerGoes = true;
    if (fd >= 0) ::close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ZipClass::CheckInputFile(fifo), kTrue);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(writerGoes);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // the engine
  writer.join();
  ::close(reader);
}

TEST(FileChecks, CheckInputFileReadsAtMost255Bytes) {
  TempDir dir;
  const std::string path = dir.Write("large", std::string(100000, 'x'));
  static std::size_t largestRead = 0;
  quv::deployment::SystemCalls counting = quv::deployment::RealSystemCalls();
  counting.read = [](int fd, void* buffer, size_t count) {
    largestRead = std::max(largestRead, count);
    return ::read(fd, buffer, count);
  };
  quv::deployment::ScopedSystemCalls seam(counting);
  EXPECT_EQ(ZipClass::CheckInputFile(path), kTrue);
  EXPECT_EQ(largestRead, 255u);
}

TEST(FileChecks, UnreadableFileIsRefusedAndClosed) {
  TempDir dir;
  const std::string path = dir.Write("data", "abc");
  quv::deployment::SystemCalls failing = quv::deployment::RealSystemCalls();
  failing.read = [](int, void*, size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  const std::size_t descriptors = OpenDescriptors();
  {
    quv::deployment::ScopedSystemCalls seam(failing);
    EXPECT_EQ(ZipClass::CheckInputFile(path), kFalse);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(ZipClass::CheckInputFile(path), kTrue);
}

TEST(FileChecks, CheckForEmptyAndQuvKill) {
  EXPECT_EQ(ZipClass::CheckForEmpty(""), kTrue);
  EXPECT_EQ(ZipClass::CheckForEmpty(" "), kFalse);
  EXPECT_EQ(ZipClass::CheckForEmpty(std::string(1, '\0')), kFalse);
  TempDir dir;
  const std::string path = dir.Write("doomed", "x");
  ZipClass::QUVKill(path);
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  ZipClass::QUVKill(path);  // gone already: nothing is reported
  ZipClass::QUVKill(dir.path());
}

TEST(IntegritySum, WorkedValuesAndItsDifferencesFromAdler32) {
  auto sum = [](const std::string& bytes) {
    return ZipClass::Adler32(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  };
  EXPECT_EQ(sum(""), 0x00000000);
  EXPECT_EQ(sum("a"), 0x00610061);
  EXPECT_EQ(sum("abc"), 0x024A0126);
  // 257 bytes of 255: the low sum passes 65531 at byte 257 and is reduced; the high sum is
  // reduced each time it passes 32761 (worked with the same rules in a few lines of Python).
  EXPECT_EQ(sum(std::string(257, '\xff')), 0x068D0004);
  // A sum equal to its modulus is not reduced.
  EXPECT_EQ(sum(std::string(1, '\x05')), 0x00050005);
}

TEST(IntegritySum, SetHiLoWordKeepsTheLow16BitsOfEachHalf) {
  EXPECT_EQ(ZipClass::SetHILOword(294, 586), 0x024A0126);
  EXPECT_EQ(ZipClass::SetHILOword(1, 65535), static_cast<std::int32_t>(0xFFFF0001u));
  EXPECT_LT(ZipClass::SetHILOword(1, 65535), 0);
  EXPECT_EQ(ZipClass::SetHILOword(0x12345678, 0x7ABCDEF0), static_cast<std::int32_t>(0xDEF05678u));
}

}  // namespace
}  // namespace quvtest
