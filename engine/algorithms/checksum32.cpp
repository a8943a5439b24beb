/*
 * Holds the portable bodies of the three 32-bit running checksums, the ordered list of code paths
 * for each, the once-per-process choice among them, and the string operations built on top. An
 * update call goes through the matching Path() function, whose function-local static is set by
 * ChooseCodePath on first use and then reused. The string operations always start from the
 * algorithm's start value, so each call sums one whole run and never chains on an earlier result.
 */
#include "checksum32.h"

#include <zlib.h>

#include "hex_text.h"
#include "string_input.h"

namespace quvsum {

std::uint32_t Crc32Zlib(std::uint32_t value, const std::uint8_t* data, std::uint32_t length) {
  return static_cast<std::uint32_t>(crc32(value, data, length));
}

std::uint32_t Adler32Zlib(std::uint32_t value, const std::uint8_t* data, std::uint32_t length) {
  return static_cast<std::uint32_t>(adler32(value, data, length));
}

// Value packs the four counters with c0 in the low byte and c3 in the high byte; starting from 0,
// the bytes 1, 1 give 0x01010101 and then 0x05040302.
std::uint32_t Quv32Bytes(std::uint32_t value, const std::uint8_t* data, std::uint32_t length) {
  // The counters are kept as bytes, so the 8-bit wrap-around needs no reduction step.
  std::uint8_t c0 = static_cast<std::uint8_t>(value);
  std::uint8_t c1 = static_cast<std::uint8_t>(value >> 8);
  std::uint8_t c2 = static_cast<std::uint8_t>(value >> 16);
  std::uint8_t c3 = static_cast<std::uint8_t>(value >> 24);
  for (std::uint32_t i = 0; i < length; ++i) {
    c0 = static_cast<std::uint8_t>(c0 + data[i]);
    c1 = static_cast<std::uint8_t>(c1 + c0);
    c2 = static_cast<std::uint8_t>(c2 + c1);
    c3 = static_cast<std::uint8_t>(c3 + c2);
  }
  return std::uint32_t{c3} << 24 | std::uint32_t{c2} << 16 | std::uint32_t{c1} << 8 | c0;
}

namespace {

// clang-format off
constexpr RunningValuePath kCrc32Paths[] = {
    {"isa-l",       Crc32Isal,   [](const CpuFeatures& cpu) { return cpu.pclmul && cpu.sse41; }},
    {"zlib",        Crc32Zlib,   nullptr},
};
// Best first. The last entry has no CPU test, so it is also what ChooseCodePath falls back to and
// what QUVSUM_FORCE_PORTABLE selects; the AVX-512 rung exists only in x86-64 builds.
constexpr RunningValuePath kAdler32Paths[] = {
#if defined(__x86_64__)
    {"avx512-vnni", Adler32Avx512, [](const CpuFeatures& cpu) { return cpu.avx512vnni; }},
#endif
    {"isa-l",       Adler32Isal, [](const CpuFeatures& cpu) { return cpu.sse41; }},
    {"zlib",        Adler32Zlib, nullptr},
};
constexpr RunningValuePath kQuv32Paths[] = {
#if defined(__x86_64__)
    {"avx512-vnni", Quv32Avx512, [](const CpuFeatures& cpu) { return cpu.avx512vnni; }},
    {"avx2",        Quv32Avx2,   [](const CpuFeatures& cpu) { return cpu.avx2; }},
#endif
    {"portable",    Quv32Bytes,  nullptr},
};
// clang-format on

}  // namespace

std::span<const RunningValuePath> Crc32Paths() {
  return kCrc32Paths;
}
std::span<const RunningValuePath> Adler32Paths() {
  return kAdler32Paths;
}
std::span<const RunningValuePath> Quv32Paths() {
  return kQuv32Paths;
}

const RunningValuePath& Crc32Path() {
  // Initialised on the first call only, and C++ makes that first initialisation safe across
  // threads; every later call returns the same entry.
  static const RunningValuePath& chosen = ChooseCodePath<RunningValueFunction>(kCrc32Paths);
  return chosen;
}
const RunningValuePath& Adler32Path() {
  static const RunningValuePath& chosen = ChooseCodePath<RunningValueFunction>(kAdler32Paths);
  return chosen;
}
const RunningValuePath& Quv32Path() {
  static const RunningValuePath& chosen = ChooseCodePath<RunningValueFunction>(kQuv32Paths);
  return chosen;
}

std::uint32_t Crc32Update(std::uint32_t value, const std::uint8_t* data, std::uint32_t length) {
  if (data == nullptr) return 0;
  return Crc32Path().function(value, data, length);
}

std::uint32_t Adler32Update(std::uint32_t value, const std::uint8_t* data, std::uint32_t length) {
  // 1 is kAdler32Start, the Adler-32 of an empty run.
  if (data == nullptr) return 1;
  return Adler32Path().function(value, data, length);
}

std::uint32_t Quv32Update(std::uint32_t value, const std::uint8_t* data, std::uint32_t length) {
  if (data == nullptr) return 1;
  return Quv32Path().function(value, data, length);
}

namespace {

using RunningValue = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::uint32_t);

// ReadStringInput turns text1 and number into a byte run; the result is formatted as eight
// lower-case hex digits and copied to text2 by WriteText.
void Checksum32String(RunningValue update, std::uint32_t start, const void* text1, void* text2,
                      std::int32_t number) {
  const StringInput input = ReadStringInput(text1, number);
  // FormatHex32 writes eight digits and a NUL, nine bytes in all.
  char text[9];
  FormatHex32(update(start, input.bytes, input.length), text);
  WriteText(text2, text);
}

}  // namespace

void Crc32String(const void* text1, void* text2, std::int32_t number) {
  Checksum32String(Crc32Update, kCrc32Start, text1, text2, number);
}

void Adler32String(const void* text1, void* text2, std::int32_t number) {
  Checksum32String(Adler32Update, kAdler32Start, text1, text2, number);
}

void Quv32String(const void* text1, void* text2, std::int32_t number) {
  Checksum32String(Quv32Update, kQuv32Start, text1, text2, number);
}

}  // namespace quvsum
