#pragma once
// Buffering, padding and the bit-length counter of the Merkle-Damgard digests (MD5, SHA-1,
// SHA-256), written once. Each digest supplies its state size, its byte order and a function
// that compresses whole 64-byte blocks (chosen at run time, see code_path.h); everything else
// is shared.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "code_path.h"
#include "compiler.h"

namespace quvsum {

inline constexpr std::size_t kBlockBytes = 64;

// Byte order of the appended bit length and of the digest words.
enum class WordOrder { kLittleEndian, kBigEndian };

template <std::size_t StateWords>
struct MdContext {
  std::uint32_t countLow;   // bytes fed in, modulo 2^32
  std::uint32_t countHigh;  // incremented each time countLow wraps
  std::uint32_t state[StateWords];
  std::uint8_t pending[kBlockBytes];  // the first (countLow % 64) bytes are meaningful
};

template <std::size_t N>
void MdInit(MdContext<N>& context, const std::uint32_t (&start)[N]) {
  context.countLow = 0;
  context.countHigh = 0;
  std::memcpy(context.state, start, sizeof(start));
}

// Feeds bytes in. Whole blocks are compressed straight from `data`; only the bytes of an
// incomplete block are copied into the context.
template <std::size_t N>
void MdUpdate(MdContext<N>& context, const std::uint8_t* data, std::uint32_t length,
              CompressBlocks compress) {
  if (length == 0) return;
  std::uint32_t left = context.countLow % kBlockBytes;
  const std::uint32_t fill = kBlockBytes - left;
  context.countLow += length;
  if (context.countLow < length) ++context.countHigh;

  if (left != 0 && length >= fill) {
    std::memcpy(context.pending + left, data, fill);
    compress(context.state, context.pending, 1);
    data += fill;
    length -= fill;
    left = 0;
  }
  if (length >= kBlockBytes) {
    const std::size_t blocks = length / kBlockBytes;
    compress(context.state, data, blocks);
    data += blocks * kBlockBytes;
    length -= static_cast<std::uint32_t>(blocks * kBlockBytes);
  }
  if (length != 0) std::memcpy(context.pending + left, data, length);
}

template <WordOrder Order>
void StoreWord(std::uint32_t word, std::uint8_t* out);

template <>
inline void StoreWord<WordOrder::kLittleEndian>(std::uint32_t word, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(word);
  out[1] = static_cast<std::uint8_t>(word >> 8);
  out[2] = static_cast<std::uint8_t>(word >> 16);
  out[3] = static_cast<std::uint8_t>(word >> 24);
}

template <>
inline void StoreWord<WordOrder::kBigEndian>(std::uint32_t word, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(word >> 24);
  out[1] = static_cast<std::uint8_t>(word >> 16);
  out[2] = static_cast<std::uint8_t>(word >> 8);
  out[3] = static_cast<std::uint8_t>(word);
}

// Pads, appends the message length in bits and writes the N state words into `digest`
// (4 * N bytes). The context is left as it is; it serves again only after a new init.
template <WordOrder Order, std::size_t N>
void MdFinal(MdContext<N>& context, std::uint8_t* digest, CompressBlocks compress) {
  static constexpr std::uint8_t kPadding[kBlockBytes] = {0x80};
  const std::uint32_t bitsHigh = (context.countHigh << 3) | (context.countLow >> 29);
  const std::uint32_t bitsLow = context.countLow << 3;
  std::uint8_t lengthBytes[8];
  if constexpr (Order == WordOrder::kLittleEndian) {
    StoreWord<Order>(bitsLow, lengthBytes);
    StoreWord<Order>(bitsHigh, lengthBytes + 4);
  } else {
    StoreWord<Order>(bitsHigh, lengthBytes);
    StoreWord<Order>(bitsLow, lengthBytes + 4);
  }
  const std::uint32_t last = context.countLow % kBlockBytes;
  const std::uint32_t padding = last < 56 ? 56 - last : 120 - last;
  MdUpdate(context, kPadding, padding, compress);
  MdUpdate(context, lengthBytes, sizeof(lengthBytes), compress);
  for (std::size_t i = 0; i < N; ++i) StoreWord<Order>(context.state[i], digest + 4 * i);
}

// Reads 32-bit message words byte by byte, so blocks need no alignment and the result does
// not depend on the machine's byte order.
QUV_ALWAYS_INLINE std::uint32_t LoadLittleEndian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

QUV_ALWAYS_INLINE std::uint32_t LoadBigEndian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

}  // namespace quvsum
