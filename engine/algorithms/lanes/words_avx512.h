#pragma once
// Sixteen lanes of 32-bit words in an AVX-512 register, for the *_lanes_avx512.cpp kernels:
// the operations the round tables use, and the loading of one 64-byte block from each of 16
// lanes, transposed so that register i holds word i of every lane. Functions here and in the
// round tables carry QUV_LANES_TARGET, so only the kernel files that include this header
// need AVX-512; the rest of the engine builds for any x86-64.

#include <immintrin.h>

#include <cstdint>

#include "algorithms/compiler.h"
#include "algorithms/md_hash.h"

// GCC 12 writes most unmasked AVX-512 intrinsics (the unpacks, shuffles and rotations here)
// over a self-initialised "undefined" register and then warns, at the caller, that it may be
// used uninitialised. It is not used: the full mask overwrites every element.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define QUV_LANES_TARGET __attribute__((target("avx2,avx512f,avx512vl,avx512bw")))

namespace quvsum::lanes {

struct Words16 {
  using Reg = __m512i;
  static constexpr std::size_t kLanes = 16;

  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Load(const std::uint32_t* words) {
    return _mm512_load_si512(words);
  }
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE void Store(std::uint32_t* words, Reg x) {
    _mm512_store_si512(words, x);
  }
  // The round constants. Given as an immediate, GCC moves the value to a vector register and
  // broadcasts it there, two operations on the vector ports the rounds are short of; from
  // memory, the broadcast is a load that the add takes as its operand.
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Set1(std::uint32_t value) {
    __asm__("" : "+m"(value));
    return _mm512_set1_epi32(static_cast<int>(value));
  }
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Add(Reg x, Reg y) { return _mm512_add_epi32(x, y); }
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Xor(Reg x, Reg y) { return _mm512_xor_si512(x, y); }
  template <int Bits>
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Rotl(Reg x) {
    return _mm512_rol_epi32(x, Bits);
  }
  template <int Bits>
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Rotr(Reg x) {
    return _mm512_ror_epi32(x, Bits);
  }
  template <int Bits>
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Shr(Reg x) {
    return _mm512_srli_epi32(x, Bits);
  }
  // The bitwise functions of three words each in one VPTERNLOGD; the immediate is the
  // function's truth table over x = 0xF0, y = 0xCC, z = 0xAA.
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Choose(Reg x, Reg y, Reg z) {  // x ? y : z
    return _mm512_ternarylogic_epi32(x, y, z, 0xCA);
  }
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Majority(Reg x, Reg y, Reg z) {
    return _mm512_ternarylogic_epi32(x, y, z, 0xE8);
  }
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Xor3(Reg x, Reg y, Reg z) {
    return _mm512_ternarylogic_epi32(x, y, z, 0x96);
  }
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg YXorXOrNotZ(Reg x, Reg y, Reg z) {  // MD5's I
    return _mm512_ternarylogic_epi32(x, y, z, 0x39);
  }

  // One block from each lane, transposed with unpacks and 128-bit shuffles (far cheaper than
  // gathers): rows of 4 lanes are interleaved word by word, then pairs of words, which leaves
  // each 128-bit part k of group g holding words 4k..4k+3 of lanes 4g..4g+3; the 4 x 4
  // transpose of those parts finishes it.
  template <WordOrder Order>
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE void LoadBlocks(const std::uint8_t* const* lanes,
                                                            Reg (&w)[16]) {
    Reg rows[16];
    for (std::size_t lane = 0; lane < 16; ++lane) {
      rows[lane] = _mm512_loadu_si512(lanes[lane]);
      if constexpr (Order == WordOrder::kBigEndian) {
        const Reg swap = _mm512_set4_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203);
        rows[lane] = _mm512_shuffle_epi8(rows[lane], swap);
      }
    }
    Reg parts[4][4];  // [group of 4 lanes][word within each 128-bit part]
    for (std::size_t g = 0; g < 4; ++g) {
      const Reg* r = rows + 4 * g;
      const Reg low01 = _mm512_unpacklo_epi32(r[0], r[1]),
                high01 = _mm512_unpackhi_epi32(r[0], r[1]);
      const Reg low23 = _mm512_unpacklo_epi32(r[2], r[3]),
                high23 = _mm512_unpackhi_epi32(r[2], r[3]);
      parts[g][0] = _mm512_unpacklo_epi64(low01, low23);
      parts[g][1] = _mm512_unpackhi_epi64(low01, low23);
      parts[g][2] = _mm512_unpacklo_epi64(high01, high23);
      parts[g][3] = _mm512_unpackhi_epi64(high01, high23);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      const Reg p01Low = _mm512_shuffle_i32x4(parts[0][j], parts[1][j], 0x44);
      const Reg p01High = _mm512_shuffle_i32x4(parts[0][j], parts[1][j], 0xEE);
      const Reg p23Low = _mm512_shuffle_i32x4(parts[2][j], parts[3][j], 0x44);
      const Reg p23High = _mm512_shuffle_i32x4(parts[2][j], parts[3][j], 0xEE);
      w[0 + j] = _mm512_shuffle_i32x4(p01Low, p23Low, 0x88);
      w[4 + j] = _mm512_shuffle_i32x4(p01Low, p23Low, 0xDD);
      w[8 + j] = _mm512_shuffle_i32x4(p01High, p23High, 0x88);
      w[12 + j] = _mm512_shuffle_i32x4(p01High, p23High, 0xDD);
    }
  }
};

}  // namespace quvsum::lanes
