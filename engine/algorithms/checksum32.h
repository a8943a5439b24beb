#pragma once
// The 32-bit running-value checksums: CRC-32 and Adler-32 (zlib's), and QUV32, four cascaded
// 8-bit running sums. Each operation chains: feeding A then B equals feeding A followed by B.

#include <cstdint>
#include <span>

#include "code_path.h"

namespace quvsum {

inline constexpr std::uint32_t kCrc32Start = 0;
inline constexpr std::uint32_t kAdler32Start = 1;
inline constexpr std::uint32_t kQuv32Start = 0;

// A null `data` gives 0, whatever the value.
std::uint32_t Crc32Update(std::uint32_t value, const std::uint8_t* data, std::uint32_t length);
// A null `data` gives 1, whatever the value.
std::uint32_t Adler32Update(std::uint32_t value, const std::uint8_t* data, std::uint32_t length);
// A null `data` gives 1, whatever the value.
std::uint32_t Quv32Update(std::uint32_t value, const std::uint8_t* data, std::uint32_t length);

// "crc32string", "adler32string", "quv32string": 8 digits and a NUL at the start of text2.
void Crc32String(const void* text1, void* text2, std::int32_t number);
void Adler32String(const void* text1, void* text2, std::int32_t number);
void Quv32String(const void* text1, void* text2, std::int32_t number);

// The implementations behind the operations, best first, ending in the portable one; and the
// one this process uses, chosen once (code_path.h). Every path gives zlib's value (CRC-32,
// Adler-32) or the byte loop's (QUV32) for every value and every byte run, bit for bit.
std::span<const RunningValuePath> Crc32Paths();
std::span<const RunningValuePath> Adler32Paths();
std::span<const RunningValuePath> Quv32Paths();
const RunningValuePath& Crc32Path();
const RunningValuePath& Adler32Path();
const RunningValuePath& Quv32Path();

// The paths themselves; `data` is never null.
std::uint32_t Crc32Zlib(std::uint32_t value, const std::uint8_t* data, std::uint32_t length);
std::uint32_t Adler32Zlib(std::uint32_t value, const std::uint8_t* data, std::uint32_t length);
std::uint32_t Quv32Bytes(std::uint32_t value, const std::uint8_t* data, std::uint32_t length);
// ISA-L (checksum32_isal.cpp).
std::uint32_t Crc32Isal(std::uint32_t value, const std::uint8_t* data, std::uint32_t length);
std::uint32_t Adler32Isal(std::uint32_t value, const std::uint8_t* data, std::uint32_t length);
// Adler-32 in AVX-512 with VNNI (adler32_avx512.cpp).
std::uint32_t Adler32Avx512(std::uint32_t value, const std::uint8_t* data, std::uint32_t length);
// QUV32 by its block formula (quv32_block.h) in AVX2 and in AVX-512 with VNNI.
std::uint32_t Quv32Avx2(std::uint32_t value, const std::uint8_t* data, std::uint32_t length);
std::uint32_t Quv32Avx512(std::uint32_t value, const std::uint8_t* data, std::uint32_t length);

}  // namespace quvsum
