// The reader of `quvchecksum --check` sum files with lines of any bytes: every line is
// ignored, malformed or an entry, and an entry's digest has its algorithm's length in
// lower-case hexadecimal.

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
    quvcli::SumEntry entry;
    if (parser.Parse(line, entry) != quvcli::SumLineKind::kEntry) continue;
    if (entry.algorithm == nullptr) std::abort();
    if (forced != nullptr && entry.algorithm != forced) std::abort();
    if (entry.digest.size() != entry.algorithm->hexDigits) std::abort();
    for (char c : entry.digest) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
    }
  }
  return 0;
}
