#pragma once
// The text of a whole digest of one byte run: init, one update, final, "%02x" per byte.

#include <cstddef>
#include <cstdint>

#include "hex_text.h"
#include "string_input.h"

namespace quvsum {

template <class Context, void (*Init)(Context&),
          void (*Update)(Context&, const std::uint8_t*, std::uint32_t),
          void (*Final)(Context&, std::uint8_t*), std::size_t DigestBytes>
void DigestTextOf(const StringInput& input, char* text) {
  Context context;
  Init(context);
  Update(context, input.bytes, input.length);
  std::uint8_t digest[DigestBytes];
  Final(context, digest);
  FormatHexBytes(digest, DigestBytes, text);
}

}  // namespace quvsum
