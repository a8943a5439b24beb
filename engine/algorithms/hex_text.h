#pragma once
// The text forms of results: lower-case hexadecimal, ended by one NUL.

#include <cstddef>
#include <cstdint>

namespace quvsum {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Room for the longest result text: the 64 digits of SHA-256 and the NUL.
inline constexpr std::size_t kDigestTextBytes = 65;

// "%0.8x": exactly eight digits, most significant first; writes 9 bytes.
inline void FormatHex32(std::uint32_t value, char* out) {
  for (int i = 7; i >= 0; --i) {
    out[i] = kHexDigits[value & 0xF];
    value >>= 4;
  }
  out[8] = '\0';
}

// "%02x" for each byte in order; writes 2 * count + 1 bytes.
inline void FormatHexBytes(const std::uint8_t* bytes, std::size_t count, char* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0xF];
  }
  out[2 * count] = '\0';
}

}  // namespace quvsum
