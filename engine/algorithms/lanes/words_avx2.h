#pragma once
// Eight lanes of 32-bit words in an AVX2 register, for the *_lanes_avx2.cpp kernels: the same
// operations as words_avx512.h, the three-word functions spelled out in two or three
// instructions each, and blocks transposed as two 8 x 8 word transposes.

#include <immintrin.h>

#include <cstdint>

#include "algorithms/compiler.h"
#include "algorithms/md_hash.h"

#define QUV_LANES_TARGET __attribute__((target("avx2")))

namespace quvsum::lanes {

struct Words8 {
  using Reg = __m256i;
  static constexpr std::size_t kLanes = 8;

  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Load(const std::uint32_t* words) {
    return _mm256_load_si256(reinterpret_cast<const Reg*>(words));
  }
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE void Store(std::uint32_t* words, Reg x) {
    _mm256_store_si256(reinterpret_cast<Reg*>(words), x);
  }
  // The round constants. Given as an immediate, GCC moves the value to a vector register and
  // broadcasts it there, two operations on the vector ports the rounds are short of; from
  // memory, the broadcast is a load that the add takes as its operand.
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Set1(std::uint32_t value) {
    __asm__("" : "+m"(value));
    return _mm256_set1_epi32(static_cast<int>(value));
  }
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Add(Reg x, Reg y) { return _mm256_add_epi32(x, y); }
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Xor(Reg x, Reg y) { return _mm256_xor_si256(x, y); }
  template <int Bits>
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Rotl(Reg x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, Bits), _mm256_srli_epi32(x, 32 - Bits));
  }
  template <int Bits>
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Rotr(Reg x) {
    return _mm256_or_si256(_mm256_srli_epi32(x, Bits), _mm256_slli_epi32(x, 32 - Bits));
  }
  template <int Bits>
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Shr(Reg x) {
    return _mm256_srli_epi32(x, Bits);
  }
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Choose(Reg x, Reg y, Reg z) {  // x ? y : z
    return _mm256_xor_si256(z, _mm256_and_si256(x, _mm256_xor_si256(y, z)));
  }
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Majority(Reg x, Reg y, Reg z) {
    return _mm256_or_si256(_mm256_and_si256(x, y), _mm256_and_si256(z, _mm256_or_si256(x, y)));
  }
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Xor3(Reg x, Reg y, Reg z) {
    return _mm256_xor_si256(_mm256_xor_si256(x, y), z);
  }
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg YXorXOrNotZ(Reg x, Reg y, Reg z) {  // MD5's I
    return _mm256_xor_si256(y, _mm256_or_si256(x, _mm256_xor_si256(z, _mm256_set1_epi32(-1))));
  }

  // One block from each lane, transposed: words 0-7 and words 8-15 of the 8 lanes are each an
  // 8 x 8 transpose (word interleaves, pair interleaves, then the 128-bit halves swapped).
  template <WordOrder Order>
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE void LoadBlocks(const std::uint8_t* const* lanes,
                                                            Reg (&w)[16]) {
    for (std::size_t half = 0; half < 2; ++half) {
      Reg rows[8];
      for (std::size_t lane = 0; lane < 8; ++lane) {
        rows[lane] = _mm256_loadu_si256(reinterpret_cast<const Reg*>(lanes[lane] + 32 * half));
        if constexpr (Order == WordOrder::kBigEndian) {
          const Reg swap = _mm256_set_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203,
                                            0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203);
          rows[lane] = _mm256_shuffle_epi8(rows[lane], swap);
        }
      }
      Reg parts[2][4];  // [group of 4 lanes][word within each 128-bit half]
      for (std::size_t g = 0; g < 2; ++g) {
        const Reg* r = rows + 4 * g;
        const Reg low01 = _mm256_unpacklo_epi32(r[0], r[1]),
                  high01 = _mm256_unpackhi_epi32(r[0], r[1]);
        const Reg low23 = _mm256_unpacklo_epi32(r[2], r[3]),
                  high23 = _mm256_unpackhi_epi32(r[2], r[3]);
        parts[g][0] = _mm256_unpacklo_epi64(low01, low23);
        parts[g][1] = _mm256_unpackhi_epi64(low01, low23);
        parts[g][2] = _mm256_unpacklo_epi64(high01, high23);
        parts[g][3] = _mm256_unpackhi_epi64(high01, high23);
      }
      for (std::size_t j = 0; j < 4; ++j) {
        w[8 * half + j] = _mm256_permute2x128_si256(parts[0][j], parts[1][j], 0x20);
        w[8 * half + 4 + j] = _mm256_permute2x128_si256(parts[0][j], parts[1][j], 0x31);
      }
    }
  }
};

}  // namespace quvsum::lanes
