#pragma once
// The arguments of a string command: the bytes to digest and the caller's output buffer.

#include <cstdint>
#include <cstring>

namespace quvsum {

struct StringInput {
  const std::uint8_t* bytes;
  std::uint32_t length;
};

// A negative count digests nothing, and a missing text has no bytes to digest, so neither
// can make the engine read outside the caller's text. The pointer is kept as given: the
// 32-bit sums answer a null pointer with a value of their own.
inline StringInput ReadStringInput(const void* text1, std::int32_t number) {
  const bool hasBytes = text1 != nullptr && number > 0;
  return {static_cast<const std::uint8_t*>(text1),
          hasBytes ? static_cast<std::uint32_t>(number) : 0u};
}

// Copies a result text and its NUL to the start of the caller's buffer; the bytes behind
// the NUL stay as the caller left them.
inline void WriteText(void* buffer, const char* text) {
  if (buffer != nullptr) std::memcpy(buffer, text, std::strlen(text) + 1);
}

}  // namespace quvsum
