// The seven file commands: real files on disk, read in 4096-byte blocks.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine_loader.h"
#include "test_files.h"

namespace quvtest {
namespace {

TEST(FileCommands, AgreeWithTheStringCommandsAcrossBlockBoundaries) {
  // Sizes around the 4096-byte block: empty, one byte, one short, exact, one over, and a few
  // MiB that do not end on a block.
  const std::size_t sizes[] = {0, 1, 4095, 4096, 4097, 8192, 3 * 1024 * 1024 + 123};
  const Engine& engine = TheEngine();
  TempDir dir;
  for (std::size_t size : sizes) {
    const std::string data = RandomBytes(size, size);
    const std::string path = dir.Write("data", data);
    for (const AlgorithmCommands& algorithm : kAlgorithms) {
      SCOPED_TRACE(std::string(algorithm.name) + " of " + std::to_string(size) + " bytes");
      EXPECT_EQ(engine.FileSum(algorithm.fileCommand, path),
                engine.StringSum(algorithm.stringCommand, data));
    }
  }
}

TEST(FileCommands, EmptyFileGivesTheStartValuesAndEmptyDigests) {
  TempDir dir;
  const std::string path = dir.Write("empty", "");
  const Engine& engine = TheEngine();
  EXPECT_EQ(engine.FileSum("crc32file", path), "00000000");
  EXPECT_EQ(engine.FileSum("adler32file", path), "00000001");
  EXPECT_EQ(engine.FileSum("quv32file", path), "00000000");
  EXPECT_EQ(engine.FileSum("md5file", path), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(engine.FileSum("md532file", path), "d41d8cd9");
}

// A /proc file says its size is 0 and gives its bytes a read at a time (about 4 KiB each for
// /proc/kallsyms): it is read until a read gives nothing, not ended at the first short read.
TEST(FileCommands, PseudoFilesWhoseSizeSaysZeroAreReadToTheirEnd) {
  const std::string path = "/proc/kallsyms";
  struct stat info;
  const std::optional<std::string> bytes = ReadToTheEnd(path);
  if (::stat(path.c_str(), &info) != 0 || info.st_size != 0 || !bytes || bytes->size() < 65536) {
    GTEST_SKIP() << path << " is not a pseudo-file of several reads here";
  }
  const Engine& engine = TheEngine();
  for (const AlgorithmCommands& algorithm : kAlgorithms) {
    SCOPED_TRACE(algorithm.fileCommand);
    EXPECT_EQ(engine.FileSum(algorithm.fileCommand, path),
              engine.StringSum(algorithm.stringCommand, *bytes));
  }
}

TEST(FileCommands, UnopenablePathsLeaveTheBufferUntouched) {
  TempDir dir;
  const std::string paths[] = {dir.File("missing"), dir.path(), "", "/"};
  for (const std::string& path : paths) {
    for (const AlgorithmCommands& algorithm : kAlgorithms) {
      SCOPED_TRACE(std::string(algorithm.fileCommand) + " on \"" + path + "\"");
      ResultBuffer buffer;
      std::int32_t result = 0;
      const std::string out = CapturedStdout(
          [&] { result = TheEngine().Call(algorithm.fileCommand, path.c_str(), buffer.bytes); });
      EXPECT_EQ(result, 1);
      EXPECT_TRUE(buffer.Untouched());
      EXPECT_EQ(out, "error opening input file \n");
    }
  }
}

TEST(FileCommands, ReadErrorIsNotTakenForTheEndOfTheFile) {
  // Reading /proc/self/mem at offset 0 fails with EIO after a successful opening.
  for (const AlgorithmCommands& algorithm : kAlgorithms) {
    SCOPED_TRACE(algorithm.fileCommand);
    ResultBuffer buffer;
    std::int32_t result = 0;
    const std::string out = CapturedStdout(
        [&] { result = TheEngine().Call(algorithm.fileCommand, "/proc/self/mem", buffer.bytes); });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(buffer.Untouched());
    EXPECT_EQ(out, "error reading input file \n");
  }
}

TEST(FileCommands, Md532FileWritesEightDigitsThenEightZeroBytes) {
  TempDir dir;
  const std::string path = dir.Write("abc", "abc");
  ResultBuffer buffer;
  TheEngine().Call("md532file", path.c_str(), buffer.bytes);
  EXPECT_EQ(std::string(buffer.bytes, 8), "90015098");
  for (int i = 8; i < 16; ++i) EXPECT_EQ(buffer.bytes[i], '\0') << i;
  for (std::size_t i = 16; i < sizeof(buffer.bytes); ++i) ASSERT_EQ(buffer.bytes[i], ' ') << i;
}

TEST(FileCommands, TextAndOneNulThenTheCallersBytes) {
  TempDir dir;
  const std::string path = dir.Write("abc", "abc");
  for (const auto& [command, length] : {std::pair{"sha1file", 40}, std::pair{"sha256file", 64},
                                        std::pair{"md5file", 32}, std::pair{"crc32file", 8}}) {
    SCOPED_TRACE(command);
    ResultBuffer buffer;
    TheEngine().Call(command, path.c_str(), buffer.bytes);
    EXPECT_EQ(std::strlen(buffer.bytes), static_cast<std::size_t>(length));
    EXPECT_EQ(buffer.bytes[length + 1], ' ');
  }
}

TEST(FileCommands, ProgressReportsOnTheFileJustRead) {
  TempDir dir;
  const Engine& engine = TheEngine();
  struct Case {
    std::size_t size;
    std::int32_t progress;
  };
  // 100.0 / 97 * 97 is 99.99999999999999: a whole file of 97 bytes reports 99.
  for (const Case c : {Case{97, 99}, Case{3, 100}, Case{0, 0}, Case{10000, 100}}) {
    SCOPED_TRACE(c.size);
    const std::string path = dir.Write("file", std::string(c.size, 'x'));
    engine.FileSum("crc32file", path);
    EXPECT_EQ(engine.Call("getstatus"), 0);
    EXPECT_EQ(engine.Call("getprogress"), c.progress);
  }
}

TEST(FileCommands, FileBeingWrittenIsReadAsItStands) {
  TempDir dir;
  const std::string path = dir.Write("growing", "abc");
  FILE* writer = std::fopen(path.c_str(), "ab");  // another opener holds it for writing
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(TheEngine().FileSum("crc32file", path), "352441c2");
  std::fclose(writer);
}

}  // namespace
}  // namespace quvtest
