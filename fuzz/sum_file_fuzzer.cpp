// The reader of `quvchecksum --check` sum files with lines of any bytes: every line is
// ignored, malformed, of an algorithm the command lacks (named) or entries of one file, and
// each entry's digest has its algorithm's length in lower-case hexadecimal.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "sum_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quvfuzz::FuzzInput input(data, size);
  const auto algorithms = quvcli::Algorithms();
  const std::size_t choice = input.Pick(algorithms.size() + 1);
  const quvcli::Algorithm* forced = choice < algorithms.size() ? &algorithms[choice] : nullptr;
  quvcli::SumFileParser parser(forced);
  const std::string text = input.Rest();
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    quvcli::SumLine parsed;
    const quvcli::SumLineKind kind = parser.Parse(line, parsed);
    if (kind == quvcli::SumLineKind::kUnsupported && parsed.unsupported.empty()) std::abort();
    if (kind != quvcli::SumLineKind::kEntry) {
      if (!parsed.entries.empty()) std::abort();
      continue;
    }
    if (parsed.entries.empty()) std::abort();
    for (const quvcli::SumEntry& entry : parsed.entries) {
      if (entry.algorithm == nullptr) std::abort();
      if (&entry != &parsed.entries.front() &&
          entry.algorithm == parsed.entries.front().algorithm) {
        std::abort();  // a file's digests are of distinct algorithms
      }
      if (forced != nullptr && entry.algorithm != forced) std::abort();
      if (entry.digest.size() != entry.algorithm->hexDigits) std::abort();
      if (entry.fileName != parsed.entries.front().fileName) std::abort();
      for (char c : entry.digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
      }
    }
  }
  return 0;
}
