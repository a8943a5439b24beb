// QUV32 with AVX2: each 32-byte vector adds its bytes with VPSADBW and its three weighted sums
// with VPMADDUBSW into 16-bit lanes (their wrap-around is harmless mod 256). VPMADDUBSW adds
// the products of two neighbouring bytes and saturates; the weight tables hold each weight
// for the even or the odd bytes only, so every pair has one product, at most 255 * 128, and
// never saturates.

#include "checksum32.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "compiler.h"
#include "quv32_block.h"

#define QUV_AVX2_TARGET __attribute__((target("avx2")))

namespace quvsum {
namespace {

alignas(32) constexpr auto kWeights1Even = Quv32WeightTable(1, 0);
alignas(32) constexpr auto kWeights1Odd = Quv32WeightTable(1, 1);
alignas(32) constexpr auto kWeights2Even = Quv32WeightTable(2, 0);
alignas(32) constexpr auto kWeights2Odd = Quv32WeightTable(2, 1);
alignas(32) constexpr auto kWeights3Even = Quv32WeightTable(3, 0);
alignas(32) constexpr auto kWeights3Odd = Quv32WeightTable(3, 1);

constexpr std::uint32_t kVectorBytes = 32;

QUV_AVX2_TARGET QUV_ALWAYS_INLINE __m256i Load(const std::int8_t* weights, std::uint32_t entry) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(weights + entry));
}

// x times the weights at `entry`, even and odd bytes, as 16-bit lanes.
QUV_AVX2_TARGET QUV_ALWAYS_INLINE __m256i Weighted(__m256i x, const std::int8_t* even,
                                                   const std::int8_t* odd, std::uint32_t entry) {
  return _mm256_add_epi16(_mm256_maddubs_epi16(x, Load(even, entry)),
                          _mm256_maddubs_epi16(x, Load(odd, entry)));
}

QUV_AVX2_TARGET QUV_ALWAYS_INLINE std::uint32_t SumOf32BitLanes(__m256i lanes) {
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
}

QUV_AVX2_TARGET QUV_ALWAYS_INLINE std::uint32_t SumOf64BitLanes(__m256i lanes) {
  __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  sum = _mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
}

QUV_AVX2_TARGET QUV_ALWAYS_INLINE std::uint32_t SumOf16BitLanes(__m256i lanes) {
  return SumOf32BitLanes(_mm256_madd_epi16(lanes, _mm256_set1_epi16(1)));
}

}  // namespace

QUV_AVX2_TARGET std::uint32_t Quv32Avx2(std::uint32_t value, const std::uint8_t* data,
                                        std::uint32_t length) {
  const std::uint32_t whole = length - length % kVectorBytes;
  if (whole != 0) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    const std::uint32_t first = Quv32FirstEntry(whole);
    for (std::uint32_t at = 0; at < whole; at += kVectorBytes) {
      const std::uint32_t entry = (first + at) % kQuv32Period;
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
      s0 = _mm256_add_epi64(s0, _mm256_sad_epu8(x, zero));
      s1 = _mm256_add_epi16(s1, Weighted(x, kWeights1Even.data(), kWeights1Odd.data(), entry));
      s2 = _mm256_add_epi16(s2, Weighted(x, kWeights2Even.data(), kWeights2Odd.data(), entry));
      s3 = _mm256_add_epi16(s3, Weighted(x, kWeights3Even.data(), kWeights3Odd.data(), entry));
    }
    const Quv32Sums sums{SumOf64BitLanes(s0), SumOf16BitLanes(s1), SumOf16BitLanes(s2),
                         SumOf16BitLanes(s3)};
    value = Quv32Combine(value, whole, sums);
  }
  return Quv32Bytes(value, data + whole, length - whole);
}

}  // namespace quvsum

#endif
