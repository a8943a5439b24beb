// interface1 with any command word, known or not, and arguments within its contract: output
// buffers of 300 bytes, `number` within the input, paths to a file of the input's bytes or
// to nowhere, jobs that are paused, resumed and cancelled. Checks the results and the rules
// of the output buffers: the text and its NUL from the first byte, nothing else written.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "fuzz_input.h"

// The entry under test: every call below passes the command as a C string, so a command read with
// NULs inside reaches it cut at its first NUL.
extern "C" std::int32_t interface1(const char* command, void* text1, void* text2,
                                   std::int32_t number);

namespace {

// One known command word and what its output buffer must look like after a successful call.
struct Word {
  const char* word;
  // Kind picks the branch below; kind 2 words are only checked for their own rules and never for
  // the buffer layout.
  int kind;  // 0 string, 1 file, 2 other
  std::size_t textLength;
  // Zero bytes that must follow the hex text; e.g. md532file gives 8 hex digits then 8 zeros, so
  // bytes 16 to 299 must keep their fill.
  std::size_t zeros;
};

// clang-format off
constexpr Word kWords[] = {
    {"crc32string", 0, 8, 1},  {"adler32string", 0, 8, 1}, {"quv32string", 0, 8, 1},
    {"md5string", 0, 32, 1},   {"md532string", 0, 8, 2},   {"sha1string", 0, 40, 1},
    {"sha256string", 0, 64, 1},
    {"crc32file", 1, 8, 1},    {"adler32file", 1, 8, 1},   {"quv32file", 1, 8, 1},
    {"md5file", 1, 32, 1},     {"md532file", 1, 8, 8},     {"sha1file", 1, 40, 1},
    {"sha256file", 1, 64, 1},
    {"getnamea", 2, 0, 0},     {"newexecute", 2, 0, 0},    {"getreturnvalue", 2, 0, 0},
    {"getstatus", 2, 0, 0},    {"getsum", 2, 0, 0},        {"getprogress", 2, 0, 0},
    {"pause", 2, 0, 0},        {"resume", 2, 0, 0},        {"cancel", 2, 0, 0},
};
// clang-format on

[[noreturn]] void Fail(const char* command, const char* what) {
  std::fprintf(stderr, "%s: %s\n", command, what);
  std::abort();
}

// A length of 0 passes, since the loop never runs.
bool IsLowerHex(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

const std::string& InputFile() {
  // The process id keeps fuzzing processes that run side by side from writing the same file.
  static const std::string path = "/tmp/quvsum-fuzz-" + std::to_string(::getpid());
  return path;
}

// Status 1 is treated as a running job; this returns only once status is something else, so the
// next input starts with no job reading the input file.
void WaitForTheJob() {
  for (int i = 0; i < 100000 && interface1("getstatus", nullptr, nullptr, 0) == 1; ++i) {
    std::this_thread::yield();
  }
  // A paused job reads one block every 50 ms: cancel what is still running.
  while (interface1("getstatus", nullptr, nullptr, 0) == 1) {
    interface1("cancel", nullptr, nullptr, 0);
    std::this_thread::yield();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quvfuzz::FuzzInput input(data, size);
  // One value beyond the table selects an unknown word: with 23 words, Pick(24) gives 23 for it.
  const std::size_t choice = input.Pick(std::size(kWords) + 1);
  std::string unknown;
  const Word* word = nullptr;
  if (choice < std::size(kWords)) {
    word = &kWords[choice];
  } else {
    unknown = input.Bytes(20);
  }
  const std::string text = input.Bytes(70000);
  // Number is in 0 to the text's length; an empty text takes 0 without reading any input bytes.
  const auto number = static_cast<std::int32_t>(text.empty() ? 0 : input.Number() % (text.size() + 1));

  char buffer[300];
  // Filling both buffers with 0x5A makes every byte the engine writes visible.
  std::memset(buffer, 0x5A, sizeof(buffer));
  char text1[300];
  std::memset(text1, 0x5A, sizeof(text1));

  if (word == nullptr) {
    const std::string command = unknown;  // may hold NULs: the word ends at the first
    bool known = false;
    // Random bytes may still spell a known word up to their first NUL, and then the result is not
    // checked.
    for (const Word& w : kWords) known = known || std::strcmp(command.c_str(), w.word) == 0;
    const std::int32_t result = interface1(command.c_str(), text1, buffer, number);
    if (!known && (result != 0 || buffer[0] != 0x5A || text1[0] != 0x5A)) {
      Fail("unknown word", "changed something");
    }
    // An unknown word that spells newexecute starts a job, so it must end before the next input.
    WaitForTheJob();
    return 0;
  }

  if (word->kind == 0) {
    if (interface1(word->word, const_cast<char*>(text.data()), buffer, number) != 1) {
      Fail(word->word, "did not return 1");
    }
  } else if (word->kind == 1) {
    // No job may still be reading the file that is about to be rewritten.
    WaitForTheJob();
    std::string path = "/nonexistent/quvsum";
    // One time in four the path names a missing file.
    if (input.Byte() % 4 != 0) {
      std::ofstream(InputFile(), std::ios::binary | std::ios::trunc) << text;
      path = InputFile();
    }
    std::fflush(stdout);
    if (interface1(word->word, const_cast<char*>(path.c_str()), buffer, 0) != 1) {
      Fail(word->word, "did not return 1");
    }
    // For a missing file the call still returns 1, but none of the 300 bytes may change.
    if (path != InputFile()) {
      for (char byte : buffer) {
        if (byte != 0x5A) Fail(word->word, "wrote into the buffer of a missing file");
      }
      return 0;
    }
  } else {
    if (std::strcmp(word->word, "newexecute") == 0) {
      WaitForTheJob();
      std::ofstream(InputFile(), std::ios::binary | std::ios::trunc) << text;
      // Values 0, 8 and 9 exercise the refused selectors, which must return 1.
      const auto selector = static_cast<std::int32_t>(input.Byte() % 10);
      const std::int32_t result =
          interface1("newexecute", const_cast<char*>(InputFile().c_str()), const_cast<char*>("x"), selector);
      if (result != (selector >= 1 && selector <= 7 ? 0 : 1)) Fail("newexecute", "wrong result");
      // Pause, cancel and resume are each sent or skipped on their own byte, in this fixed order.
      if (input.Byte() % 2 == 0) interface1("pause", nullptr, nullptr, 0);
      if (input.Byte() % 2 == 0) interface1("cancel", nullptr, nullptr, 0);
      if (input.Byte() % 2 == 0) interface1("resume", nullptr, nullptr, 0);
      WaitForTheJob();
      const std::int32_t progress = interface1("getprogress", nullptr, nullptr, 0);
      if (progress < 0 || progress > 100) Fail("getprogress", "out of 0 to 100");
      interface1("getsum", text1, nullptr, 0);
      if (std::memchr(text1, 0, sizeof(text1)) == nullptr) Fail("getsum", "no NUL");
    } else {
      interface1(word->word, text1, nullptr, 0);
      // For getnamea the NUL must come within its first 255 bytes.
      if (std::strcmp(word->word, "getnamea") == 0 && std::memchr(text1, 0, 255) == nullptr) {
        Fail("getnamea", "no NUL within 255 bytes");
      }
    }
    return 0;
  }

  // E.g. md5string: 32 hex digits, a zero at byte 32, and bytes 33 to 299 still 0x5A.
  if (!IsLowerHex(buffer, word->textLength)) Fail(word->word, "not lower-case hexadecimal");
  for (std::size_t i = word->textLength; i < word->textLength + word->zeros; ++i) {
    if (buffer[i] != 0) Fail(word->word, "missing zero byte");
  }
  for (std::size_t i = word->textLength + word->zeros; i < sizeof(buffer); ++i) {
    if (buffer[i] != 0x5A) Fail(word->word, "wrote behind its text");
  }
  return 0;
}
