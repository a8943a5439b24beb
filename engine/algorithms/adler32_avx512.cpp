// Adler-32 with AVX-512. Over a run of n bytes from sums (a, b), Adler-32 gives
//   a' = a + Σ x_i,   b' = b + n·a + Σ (n−i+1)·x_i   (mod 65521).
// Per 64-byte vector, VPSADBW adds the bytes into s1, VPDPBUSD adds them weighted 64..1 into
// s2, and s3 adds up s1 as it stood before each vector, so that Σ (n−i+1)·x_i = 64·s3 + s2.
// The lanes are summed and reduced every 64 KiB, far below where they could overflow; the
// bytes after the last whole vector go through zlib.

#include "checksum32.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "compiler.h"

#define QUV_AVX512_TARGET __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vnni")))

namespace quvsum {
namespace {

constexpr std::uint32_t kModulus = 65521;
constexpr std::uint32_t kVectorBytes = 64;
// At most this many vectors between reductions: s3 grows by up to 2040·k per lane.
constexpr std::uint32_t kChunkVectors = 1024;

template <class Lane>
QUV_AVX512_TARGET QUV_ALWAYS_INLINE std::uint64_t SumOfLanes(__m512i lanes) {
  alignas(64) Lane values[64 / sizeof(Lane)];
  _mm512_store_si512(values, lanes);
  std::uint64_t sum = 0;
  for (Lane value : values) sum += value;
  return sum;
}

}  // namespace

QUV_AVX512_TARGET std::uint32_t Adler32Avx512(std::uint32_t value, const std::uint8_t* data,
                                              std::uint32_t length) {
  std::uint64_t a = value & 0xFFFF;
  std::uint64_t b = value >> 16;
  // zlib reduces sums that are out of range in ways of its own: leave those values to zlib.
  if (a >= kModulus || b >= kModulus) return Adler32Zlib(value, data, length);

  // clang-format off
  const __m512i weights = _mm512_set_epi8(
       1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15, 16,
      17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
      33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
      49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64);
  // clang-format on
  const __m512i zero = _mm512_setzero_si512();
  std::uint32_t vectors = length / kVectorBytes;
  while (vectors != 0) {
    const std::uint32_t chunk = vectors < kChunkVectors ? vectors : kChunkVectors;
    __m512i s1 = zero, s3 = zero, s2a = zero, s2b = zero;
    std::uint32_t k = 0;
    for (; k + 2 <= chunk; k += 2, data += 2 * kVectorBytes) {
      const __m512i x0 = _mm512_loadu_si512(data);
      const __m512i x1 = _mm512_loadu_si512(data + kVectorBytes);
      s3 = _mm512_add_epi64(s3, s1);
      s1 = _mm512_add_epi64(s1, _mm512_sad_epu8(x0, zero));
      s2a = _mm512_dpbusd_epi32(s2a, x0, weights);
      s3 = _mm512_add_epi64(s3, s1);
      s1 = _mm512_add_epi64(s1, _mm512_sad_epu8(x1, zero));
      s2b = _mm512_dpbusd_epi32(s2b, x1, weights);
    }
    if (k < chunk) {
      const __m512i x0 = _mm512_loadu_si512(data);
      s3 = _mm512_add_epi64(s3, s1);
      s1 = _mm512_add_epi64(s1, _mm512_sad_epu8(x0, zero));
      s2a = _mm512_dpbusd_epi32(s2a, x0, weights);
      data += kVectorBytes;
    }
    const std::uint64_t bytes = std::uint64_t{chunk} * kVectorBytes;
    b = (b + bytes * a + kVectorBytes * SumOfLanes<std::uint64_t>(s3) +
         SumOfLanes<std::uint32_t>(_mm512_add_epi32(s2a, s2b))) %
        kModulus;
    a = (a + SumOfLanes<std::uint64_t>(s1)) % kModulus;
    vectors -= chunk;
  }
  const auto sums = static_cast<std::uint32_t>(b << 16 | a);
  return Adler32Zlib(sums, data, length % kVectorBytes);
}

}  // namespace quvsum

#endif
