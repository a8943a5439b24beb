// The file checks, the comparison of a copy with the image, the integrity sum and the
// packing of its halves.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <span>
#include <string>
#include <thread>
#include <vector>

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

// The comparison that decides whether a copy is the image: every byte counts, whichever of
// the blocks it reads it falls in, the first, a middle one or a last, partial one.
TEST(FileComparison, ADifferenceAnywhereIsFound) {
  using quv::deployment::CompareFileWith;
  using quv::deployment::FileComparison;
  constexpr std::size_t kBlock = 32 * 1024;  // the comparison's piece
  TempDir dir;
  // clang-format off
  const std::size_t sizes[] = {
      1,
      kBlock - 1,            // one partial block
      kBlock,                // one whole block
      kBlock + 1,            // a last block of one byte
      3 * kBlock + 100,      // whole blocks, then a partial one
  };
  // clang-format on
  for (const std::size_t size : sizes) {
    // No two blocks alike, so a block compared with the wrong part of the image differs too.
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 131 % 251);
    const std::string bytes(image.begin(), image.end());
    // Where one byte is changed: the first and last of the file and of its first block, the
    // first of the second, and a middle one.
    const std::size_t places[] = {0, size / 2, kBlock - 1, kBlock, size - 1};
    struct Case {
      std::string what;
      std::string content;
      FileComparison expected;
    };
    std::vector<Case> cases = {
        {"the same bytes", bytes, FileComparison::kSame},
        {"one byte more", bytes + '\0', FileComparison::kDifferent},
        {"one byte less", bytes.substr(0, size - 1), FileComparison::kDifferent},
    };
    for (const std::size_t at : places) {
      if (at >= size) continue;
      std::string changed = bytes;
      changed[at] ^= 0x01;
      cases.push_back(
          {"byte " + std::to_string(at) + " changed", changed, FileComparison::kDifferent});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + c.what);
      const std::string path = dir.Write("copy", c.content);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      // Read from its start, wherever the descriptor stands.
      ASSERT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(c.content.size()));
      EXPECT_EQ(CompareFileWith(fd, image), c.expected);
      ::close(fd);
    }
  }
}

// A file that ends before the size its fstat gave (truncated in between) is not the image,
// even when every byte it still holds is the image's.
TEST(FileComparison, AFileThatEndsEarlyIsDifferent) {
  using quv::deployment::FileComparison;
  TempDir dir;
  const std::vector<std::uint8_t> image(40 * 1024, 0x5A);
  const std::string path = dir.Write("copy", std::string(image.size() - 1, '\x5A'));
  quv::deployment::SystemCalls truncated = quv::deployment::RealSystemCalls();
  truncated.fstat = [](int fd, struct stat* info) {
    const int result = quv::deployment::RealSystemCalls().fstat(fd, info);
    info->st_size += 1;  // the size before the truncation
    return result;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    quv::deployment::ScopedSystemCalls seam(truncated);
    EXPECT_EQ(quv::deployment::CompareFileWith(fd, image), FileComparison::kDifferent);
  }
  ::close(fd);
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
