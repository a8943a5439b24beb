#pragma once
// The 32-bit running-value checksums: CRC-32 and Adler-32 (zlib's), and QUV32, four cascaded
// 8-bit running sums. Each operation chains: feeding A then B equals feeding A followed by B.

#include <cstdint>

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

}  // namespace quvsum
