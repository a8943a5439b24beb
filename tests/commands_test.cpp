// How interface1 recognises command words, what each command returns, and which bytes of
// the caller's buffers it writes.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "chosen_path_lines.h"
#include "engine_loader.h"
#include "test_files.h"

namespace quvtest {
namespace {

TEST(CommandWords, UnrecognisedWordsChangeNothingAndReturnZero) {
  const Engine& engine = TheEngine();
  // clang-format off
  const char* const words[] = {
      "CRC32STRING",    // a known word in capitals
      "crc32string ",   // a known word with a trailing blank
      "getstat",        // the first seven letters of "getstatus"
      "",               // the empty text
      "md5",            // a prefix of two words
      "sha256File",     // one capital
      "newexecute2",    // a longer text
  };
  // clang-format on
  for (const char* word : words) {
    SCOPED_TRACE(std::string("word \"") + word + "\"");
    ResultBuffer text1, text2;
    EXPECT_EQ(engine.Call(word, text1.bytes, text2.bytes, 3), 0);
    EXPECT_TRUE(text1.Untouched());
    EXPECT_TRUE(text2.Untouched());
  }
  EXPECT_EQ(engine.Call(nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(engine.Call("getstatus"), 0);
}

TEST(CommandWords, NothingBehindTheCommandsNulIsRead) {
  const char word[] = "pause\0junk";
  EXPECT_EQ(TheEngine().Call(word), 0);  // "pause" returns 0 and is recognised
  ResultBuffer buffer;
  const char getsum[] = "getsum\0XYZ";
  EXPECT_EQ(TheEngine().Call(getsum, buffer.bytes), 0);
  EXPECT_EQ(buffer.bytes[0], '\0');  // getsum wrote the (empty) result text
}

TEST(CommandResults, EveryCommandReturnsItsFixedResult) {
  const Engine engine = Engine::FreshCopy();
  TempDir dir;
  const std::string file = dir.Write("abc", "abc");
  struct Case {
    const char* command;
    const void* text1;
    std::int32_t number;
    std::int32_t result;
  };
  // clang-format off
  const Case cases[] = {
      {"adler32file",  file.c_str(), 0, 1}, {"crc32file",     file.c_str(), 0, 1},
      {"sha256file",   file.c_str(), 0, 1}, {"sha1file",      file.c_str(), 0, 1},
      {"md5file",      file.c_str(), 0, 1}, {"quv32file",     file.c_str(), 0, 1},
      {"md532file",    file.c_str(), 0, 1},
      {"crc32string",  "abc", 3, 1},        {"adler32string", "abc", 3, 1},
      {"quv32string",  "abc", 3, 1},        {"sha256string",  "abc", 3, 1},
      {"sha1string",   "abc", 3, 1},        {"md532string",   "abc", 3, 1},
      {"md5string",    "abc", 3, 1},
      {"getnamea",     nullptr, 0, 1},      // writes into text1: given below
      {"getsum",       nullptr, 0, 0},
      {"pause",        nullptr, 0, 0},      {"resume",        nullptr, 0, 0},
      {"cancel",       nullptr, 0, 0},      {"newexecute",    file.c_str(), 9, 1},
      {"getreturnvalue", nullptr, 0, 0},    {"getstatus",     nullptr, 0, 0},
      {"getprogress",  nullptr, 0, 100},    // the last run read all of "abc"
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ResultBuffer text1, text2;
    const void* input = c.text1 != nullptr ? c.text1 : text1.bytes;
    EXPECT_EQ(engine.Call(c.command, input, text2.bytes, c.number), c.result);
  }
}

TEST(CommandResults, FileCommandOnAMissingFileStillReturnsOne) {
  ResultBuffer buffer;
  std::int32_t result = -1;
  const std::string out = CapturedStdout(
      [&] { result = TheEngine().Call("sha1file", "/nonexistent/quvsum", buffer.bytes); });
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(buffer.Untouched());
  EXPECT_EQ(out, "error opening input file \n");
}

TEST(CommandResults, QueriesReadNoArgumentsAndFreshEngineReportsZeros) {
  const Engine engine = Engine::FreshCopy();
  EXPECT_EQ(engine.Call("getstatus", nullptr, nullptr, 0), 0);
  EXPECT_EQ(engine.Call("getprogress", nullptr, nullptr, 0), 0);
  EXPECT_EQ(engine.Call("getreturnvalue", nullptr, nullptr, 0), 0);
  ResultBuffer buffer;
  EXPECT_EQ(engine.Call("getsum", buffer.bytes), 0);
  EXPECT_EQ(buffer.bytes[0], '\0');
  EXPECT_EQ(std::string(buffer.bytes + 1, 5), "     ");
}

// Each string command writes its text and one NUL from the buffer's first byte; MD5_32
// writes two zero bytes; every byte behind is left as the caller filled it.
TEST(OutputBuffers, StringCommandsWriteOnlyTheirTextAndTerminator) {
  struct Case {
    const char* command;
    std::size_t textLength;
    std::size_t zeroBytes;
  };
  const Case cases[] = {{"crc32string", 8, 1},  {"adler32string", 8, 1}, {"quv32string", 8, 1},
                        {"md5string", 32, 1},   {"md532string", 8, 2},   {"sha1string", 40, 1},
                        {"sha256string", 64, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ResultBuffer buffer;
    TheEngine().Call(c.command, "abc", buffer.bytes, 3);
    for (std::size_t i = 0; i < c.textLength; ++i) {
      EXPECT_TRUE(std::isxdigit(buffer.bytes[i]) && !std::isupper(buffer.bytes[i])) << i;
    }
    for (std::size_t i = c.textLength; i < c.textLength + c.zeroBytes; ++i) {
      EXPECT_EQ(buffer.bytes[i], '\0') << i;
    }
    for (std::size_t i = c.textLength + c.zeroBytes; i < sizeof(buffer.bytes); ++i) {
      ASSERT_EQ(buffer.bytes[i], ' ') << i;
    }
  }
}

TEST(StringInput, OnlyTheFirstNumberBytesAreDigested) {
  const Engine& engine = TheEngine();
  for (const AlgorithmCommands& algorithm : kAlgorithms) {
    SCOPED_TRACE(algorithm.name);
    ResultBuffer prefix;
    engine.Call(algorithm.stringCommand, "abc", prefix.bytes, 2);
    EXPECT_EQ(prefix.Text(), engine.StringSum(algorithm.stringCommand, "ab"));
    // With 0, the text is not read at all.
    ResultBuffer none;
    engine.Call(algorithm.stringCommand, "xyz", none.bytes, 0);
    EXPECT_EQ(none.Text(), engine.StringSum(algorithm.stringCommand, ""));
  }
}

TEST(StringInput, NegativeCountDigestsNothing) {
  const Engine& engine = TheEngine();
  for (const AlgorithmCommands& algorithm : kAlgorithms) {
    SCOPED_TRACE(algorithm.name);
    for (std::int32_t number : {-1, -4096, INT32_MIN}) {
      ResultBuffer buffer;
      EXPECT_EQ(engine.Call(algorithm.stringCommand, "abc", buffer.bytes, number), 1);
      EXPECT_EQ(buffer.Text(), engine.StringSum(algorithm.stringCommand, ""));
    }
  }
}

TEST(StringInput, NullTextFollowsTheRunningValueRules) {
  // CRC-32 answers a null pointer with 0, Adler-32 and QUV32 with 1; digests read nothing.
  struct Case {
    const char* command;
    const char* expected;
  };
  const Case cases[] = {{"crc32string", "00000000"},
                        {"adler32string", "00000001"},
                        {"quv32string", "00000001"},
                        {"md5string", "d41d8cd98f00b204e9800998ecf8427e"},
                        {"sha1string", "da39a3ee5e6b4b0d3255bfef95601890afd80709"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ResultBuffer buffer;
    EXPECT_EQ(TheEngine().Call(c.command, nullptr, buffer.bytes, 5), 1);
    EXPECT_EQ(buffer.Text(), c.expected);
  }
}

TEST(ModuleName, WritesTheExecutablesPathWhenNoEngineCopyIsLoaded) {
  ResultBuffer buffer;
  EXPECT_EQ(TheEngine().Call("getnamea", buffer.bytes), 1);
  const std::string executable = std::filesystem::read_symlink("/proc/self/exe").string();
  if (executable.size() < 255) {
    EXPECT_EQ(buffer.Text(), executable);
  } else {
    EXPECT_EQ(buffer.Text(), "no work");
  }
}

TEST(ModuleName, WritesThePathOfTheLoadedEngineCopy) {
  TempDir dir;
  const std::string copy = dir.File("quvsum.quv");
  std::filesystem::copy_file(TheEngine().path(), copy);
  void* handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  auto entry = reinterpret_cast<Interface1>(::dlsym(handle, "interface1"));
  ResultBuffer buffer;
  EXPECT_EQ(entry("getnamea", buffer.bytes, nullptr, 0), 1);
  EXPECT_EQ(buffer.Text(), std::filesystem::canonical(copy).string());
  // Any engine of the process finds the copy by its file name.
  ResultBuffer fromOther;
  TheEngine().Call("getnamea", fromOther.bytes);
  EXPECT_EQ(fromOther.Text(), buffer.Text());
  ::dlclose(handle);
}

// The debug channel carries the load and unload texts and nothing else; the code paths are
// reported only under a variable of their own, as the settings that steer them make the
// engine choose.
TEST(DebugTexts, LoadAndUnloadTextsOnlyWhenAskedForAndThePathsApart) {
  const std::string attach = "DLL_PROCESS_ATTACH \n";
  const std::string detach = "DLL_PROCESS_DETACH \n";
  const std::string ioLine = BatchIoLine(quvsum::BatchReader::AutoBackEndName());
  // The last rung of every ladder, whatever this CPU runs.
  const std::string portablePaths =
      PathLine("Adler-32", "zlib") + PathLine("CRC-32", "zlib") +
      PathLine("SHA-256", "portable") + PathLine("SHA-1", "portable") +
      PathLine("MD5", "portable") + PathLine("MD5_32", "portable") +
      PathLine("QUV32", "portable") + PathLine("MD5 lanes", "portable") +
      PathLine("SHA-1 lanes", "portable") + PathLine("SHA-256 lanes", "portable");
  const struct {
    const char* debug;     // QUVSUM_DEBUG, or unset
    const char* paths;     // QUVSUM_DEBUG_PATHS, or unset
    const char* portable;  // QUVSUM_FORCE_PORTABLE, or as this process has it
    const char* batchIo;   // QUVSUM_BATCH_IO, or as this process has it
    std::string expected;
  } cases[] = {
      {"1", nullptr, nullptr, nullptr, attach + detach},
      {"0", nullptr, nullptr, nullptr, ""},
      {nullptr, nullptr, nullptr, nullptr, ""},
      {"yes", nullptr, nullptr, nullptr, ""},  // only 1 turns it on
      {nullptr, "1", nullptr, nullptr, ChosenPathLines()},
      {"1", "1", nullptr, nullptr, attach + ChosenPathLines() + detach},
      {nullptr, "1", "1", nullptr, portablePaths + ioLine},
      {nullptr, "1", nullptr, "plain", ChosenCodePathLines() + BatchIoLine("plain")},
      {nullptr, nullptr, "1", "plain", ""},  // the settings alone report nothing
  };
  // This process's own settings, to be put back after each row.
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  const std::optional<std::string> portable = saved("QUVSUM_FORCE_PORTABLE");
  const std::optional<std::string> batchIo = saved("QUVSUM_BATCH_IO");
  const auto set = [](const char* name, const char* value) {
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  const auto setOrKeep = [&set](const char* name, const char* value,
                                const std::optional<std::string>& own) {
    set(name, value != nullptr ? value : own ? own->c_str() : nullptr);
  };
  for (const auto& row : cases) {
    const auto shown = [](const char* value) { return value != nullptr ? value : "-"; };
    SCOPED_TRACE(std::string("debug ") + shown(row.debug) + ", paths " + shown(row.paths) +
                 ", portable " + shown(row.portable) + ", batch I/O " + shown(row.batchIo));
    set("QUVSUM_DEBUG", row.debug);
    set("QUVSUM_DEBUG_PATHS", row.paths);
    setOrKeep("QUVSUM_FORCE_PORTABLE", row.portable, portable);
    setOrKeep("QUVSUM_BATCH_IO", row.batchIo, batchIo);
    testing::internal::CaptureStderr();
    { const Engine engine = Engine::FreshCopy(); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.expected);
  }
  ::unsetenv("QUVSUM_DEBUG");
  ::unsetenv("QUVSUM_DEBUG_PATHS");
  setOrKeep("QUVSUM_FORCE_PORTABLE", nullptr, portable);
  setOrKeep("QUVSUM_BATCH_IO", nullptr, batchIo);
}

}  // namespace
}  // namespace quvtest
