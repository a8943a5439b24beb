// The call bridge with texts of any bytes and lengths: NULs inside, long texts, result areas
// of any size the contract allows. The texts come back cut at their first NUL, and each
// result equals the engine's own answer for the same bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_input.h"
#include "zip_class.h"

namespace {

using quv::deployment::ZipClass;

struct Command {
  const char* word;
  std::size_t resultLength;
};
constexpr Command kCommands[] = {{"crc32string", 8}, {"adler32string", 8}, {"quv32string", 8},
                                 {"md5string", 32},  {"md532string", 8},   {"sha1string", 40},
                                 {"sha256string", 64}};

ZipClass& LoadedZip() {
  static ZipClass* zip = [] {
    static std::string runtime =
        (std::filesystem::temp_directory_path() / "quvsum-bridge-fuzz-XXXXXX").string();
    if (::mkdtemp(runtime.data()) == nullptr) std::abort();
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto* loaded = new ZipClass;
    loaded->Init(quv::deployment::kFalse);
    if (loaded->IsLoaded() == quv::deployment::kFalse) std::abort();
    std::atexit([] { std::filesystem::remove_all(runtime); });
    return loaded;
  }();
  return *zip;
}

[[noreturn]] void Fail(const char* command, const char* what) {
  std::fprintf(stderr, "%s: %s\n", command, what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ZipClass& zip = LoadedZip();
  quvfuzz::FuzzInput input(data, size);
  const Command& command = kCommands[input.Pick(std::size(kCommands))];
  const std::string text = input.Bytes(100000);
  const auto number = static_cast<std::int32_t>(input.Number() % (text.size() + 1));
  // Any result area of at least the 65 bytes a checksum needs, its own bytes random.
  std::string area = input.Bytes(400);
  if (area.size() < 65) area.resize(65, ' ');

  std::string word = command.word, sent = text, result = area;
  if (zip.CallWindow2(word, sent, result, number) != 1) Fail(command.word, "did not return 1");

  char direct[300];
  zip.EntryAddress(command.word, const_cast<char*>(text.data()), direct, number);
  if (word != command.word) Fail(command.word, "the command did not come back as sent");
  if (sent != text.substr(0, text.find('\0'))) Fail(command.word, "the text was not cut at its NUL");
  if (result != std::string(direct, command.resultLength)) Fail(command.word, "wrong result");
  return 0;
}
