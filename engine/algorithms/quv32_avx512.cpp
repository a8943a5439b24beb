// QUV32 with AVX-512: each 64-byte vector adds its bytes with VPSADBW and its three weighted
// sums with VPDPBUSD (unsigned bytes times signed weights, four products into each 32-bit lane,
// no saturation). The counters before the run and the bytes after the last whole vector are
// handled as quv32_block.h and the byte loop say.

#include "checksum32.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "compiler.h"
#include "quv32_block.h"

#define QUV_AVX512_TARGET __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vnni")))

namespace quvsum {
namespace {

alignas(64) constexpr auto kWeights1 = Quv32WeightTable(1);
alignas(64) constexpr auto kWeights2 = Quv32WeightTable(2);
alignas(64) constexpr auto kWeights3 = Quv32WeightTable(3);

constexpr std::uint32_t kVectorBytes = 64;

struct Lanes {
  __m512i s0, s1, s2, s3;
};

QUV_AVX512_TARGET QUV_ALWAYS_INLINE void AddVector(Lanes& lanes, const std::uint8_t* data,
                                                   std::uint32_t entry) {
  const __m512i x = _mm512_loadu_si512(data);
  lanes.s0 = _mm512_add_epi64(lanes.s0, _mm512_sad_epu8(x, _mm512_setzero_si512()));
  lanes.s1 = _mm512_dpbusd_epi32(lanes.s1, x, _mm512_load_si512(kWeights1.data() + entry));
  lanes.s2 = _mm512_dpbusd_epi32(lanes.s2, x, _mm512_load_si512(kWeights2.data() + entry));
  lanes.s3 = _mm512_dpbusd_epi32(lanes.s3, x, _mm512_load_si512(kWeights3.data() + entry));
}

// Horizontal sums, low 32 bits, through memory: once per call, and free of the GCC 12
// intrinsics (_mm512_reduce_add_*, the 512-to-256 casts) that trip -Wmaybe-uninitialized.
template <class Lane>
QUV_AVX512_TARGET QUV_ALWAYS_INLINE std::uint32_t SumOfLanes(__m512i lanes) {
  alignas(64) Lane values[64 / sizeof(Lane)];
  _mm512_store_si512(values, lanes);
  std::uint32_t sum = 0;
  for (Lane value : values) sum += static_cast<std::uint32_t>(value);
  return sum;
}

}  // namespace

QUV_AVX512_TARGET std::uint32_t Quv32Avx512(std::uint32_t value, const std::uint8_t* data,
                                            std::uint32_t length) {
  const std::uint32_t whole = length - length % kVectorBytes;
  if (whole != 0) {
    // Two sets of lanes, so that consecutive vectors do not wait on each other's sums.
    Lanes a{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
            _mm512_setzero_si512()};
    Lanes b = a;
    const std::uint32_t first = Quv32FirstEntry(whole);
    std::uint32_t at = 0;
    for (; at + 2 * kVectorBytes <= whole; at += 2 * kVectorBytes) {
      AddVector(a, data + at, (first + at) % kQuv32Period);
      AddVector(b, data + at + kVectorBytes, (first + at + kVectorBytes) % kQuv32Period);
    }
    if (at < whole) AddVector(a, data + at, (first + at) % kQuv32Period);

    const Quv32Sums sums{SumOfLanes<std::uint64_t>(_mm512_add_epi64(a.s0, b.s0)),
                         SumOfLanes<std::uint32_t>(_mm512_add_epi32(a.s1, b.s1)),
                         SumOfLanes<std::uint32_t>(_mm512_add_epi32(a.s2, b.s2)),
                         SumOfLanes<std::uint32_t>(_mm512_add_epi32(a.s3, b.s3))};
    value = Quv32Combine(value, whole, sums);
  }
  return Quv32Bytes(value, data + whole, length - whole);
}

}  // namespace quvsum

#endif
