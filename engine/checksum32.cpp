/*
 * Implements the three 32-bit running checksums and the string commands built on them: CRC-32 and
 * Adler-32 call zlib, QUV32 is computed here, and each string command reads its input once, runs a
 * single update from the algorithm's start value and writes the eight-digit hex text.
 */
#include "checksum32.h"

#include <zlib.h>

#include "hex_text.h"
#include "string_input.h"

namespace quvsum {

std::uint32_t Crc32Update(std::uint32_t value, const std::uint8_t* data, std::uint32_t length) {
  // A null pointer restarts instead of chaining: the result is 0, the CRC-32 start value, whatever
  // value came in.
  if (data == nullptr) return 0;
  return static_cast<std::uint32_t>(crc32(value, data, length));
}

std::uint32_t Adler32Update(std::uint32_t value, const std::uint8_t* data, std::uint32_t length) {
  // Likewise a null pointer gives 1, the Adler-32 start value, and drops the value passed in.
  if (data == nullptr) return 1;
  return static_cast<std::uint32_t>(adler32(value, data, length));
}

std::uint32_t Quv32Update(std::uint32_t value, const std::uint8_t* data, std::uint32_t length) {
  if (data == nullptr) return 1;
  // The counters are kept as bytes, so the 8-bit wrap-around needs no reduction step.
  std::uint8_t c0 = static_cast<std::uint8_t>(value);
  std::uint8_t c1 = static_cast<std::uint8_t>(value >> 8);
  std::uint8_t c2 = static_cast<std::uint8_t>(value >> 16);
  std::uint8_t c3 = static_cast<std::uint8_t>(value >> 24);
  // Each byte feeds the cascade in turn: from 0, bytes 1 then 2 give c0..c3 = 1,1,1,1 and then
  // 3,4,5,6, so the value is 0x06050403.
  for (std::uint32_t i = 0; i < length; ++i) {
    c0 = static_cast<std::uint8_t>(c0 + data[i]);
    c1 = static_cast<std::uint8_t>(c1 + c0);
    c2 = static_cast<std::uint8_t>(c2 + c1);
    c3 = static_cast<std::uint8_t>(c3 + c2);
  }
  return std::uint32_t{c3} << 24 | std::uint32_t{c2} << 16 | std::uint32_t{c1} << 8 | c0;
}

namespace {

using RunningValue = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::uint32_t);

void Checksum32String(RunningValue update, std::uint32_t start, const void* text1, void* text2,
                      std::int32_t number) {
  const StringInput input = ReadStringInput(text1, number);
  char text[9];
  // Eight hex digits and their NUL fill the nine bytes exactly.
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
