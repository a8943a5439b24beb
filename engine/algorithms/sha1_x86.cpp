// SHA-1 block compression with the x86 SHA extensions. SHA1RNDS4 runs four steps on ABCD
// (A in the highest lane) with the function and constant of its step group; SHA1NEXTE turns
// the A of four steps before into the next E and adds the message words; SHA1MSG1/MSG2 extend
// the schedule four words at a time.

#include "sha1.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define QUV_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

namespace quvsum {
namespace {

// The block's bytes as four big-endian words with the first word in the highest lane, the
// order SHA1RNDS4 takes them in.
QUV_SHA_TARGET QUV_ALWAYS_INLINE __m128i LoadWords(const std::uint8_t* p) {
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// Steps 4k to 4k+3. `e` is the E of these steps with their message words added; `previous`
// receives the ABCD before them, from which the next group's E comes.
template <int Group>
QUV_SHA_TARGET QUV_ALWAYS_INLINE void Steps(__m128i& abcd, __m128i& previous, __m128i e) {
  previous = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e, Group / 5);
}

// The next four schedule words from the sixteen before them: w0 the oldest group, w3 the
// newest. The result replaces w0.
QUV_SHA_TARGET QUV_ALWAYS_INLINE void Extend(__m128i& w0, __m128i w1, __m128i w2, __m128i w3) {
  w0 = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w0, w1), w2), w3);
}

}  // namespace

QUV_SHA_TARGET void Sha1BlocksX86(std::uint32_t* state, const std::uint8_t* blocks,
                                  std::size_t count) {
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (std::size_t i = 0; i < count; ++i, blocks += kBlockBytes) {
    const __m128i abcdBefore = abcd;
    const __m128i eBefore = e0;
    __m128i w0 = LoadWords(blocks);
    __m128i w1 = LoadWords(blocks + 16);
    __m128i w2 = LoadWords(blocks + 32);
    __m128i w3 = LoadWords(blocks + 48);
    __m128i previous;

    // clang-format off
    Steps< 0>(abcd, previous, _mm_add_epi32(e0, w0));
    Steps< 1>(abcd, previous, _mm_sha1nexte_epu32(previous, w1));
    Steps< 2>(abcd, previous, _mm_sha1nexte_epu32(previous, w2));
    Steps< 3>(abcd, previous, _mm_sha1nexte_epu32(previous, w3));
    Extend(w0, w1, w2, w3); Steps< 4>(abcd, previous, _mm_sha1nexte_epu32(previous, w0));
    Extend(w1, w2, w3, w0); Steps< 5>(abcd, previous, _mm_sha1nexte_epu32(previous, w1));
    Extend(w2, w3, w0, w1); Steps< 6>(abcd, previous, _mm_sha1nexte_epu32(previous, w2));
    Extend(w3, w0, w1, w2); Steps< 7>(abcd, previous, _mm_sha1nexte_epu32(previous, w3));
    Extend(w0, w1, w2, w3); Steps< 8>(abcd, previous, _mm_sha1nexte_epu32(previous, w0));
    Extend(w1, w2, w3, w0); Steps< 9>(abcd, previous, _mm_sha1nexte_epu32(previous, w1));
    Extend(w2, w3, w0, w1); Steps<10>(abcd, previous, _mm_sha1nexte_epu32(previous, w2));
    Extend(w3, w0, w1, w2); Steps<11>(abcd, previous, _mm_sha1nexte_epu32(previous, w3));
    Extend(w0, w1, w2, w3); Steps<12>(abcd, previous, _mm_sha1nexte_epu32(previous, w0));
    Extend(w1, w2, w3, w0); Steps<13>(abcd, previous, _mm_sha1nexte_epu32(previous, w1));
    Extend(w2, w3, w0, w1); Steps<14>(abcd, previous, _mm_sha1nexte_epu32(previous, w2));
    Extend(w3, w0, w1, w2); Steps<15>(abcd, previous, _mm_sha1nexte_epu32(previous, w3));
    Extend(w0, w1, w2, w3); Steps<16>(abcd, previous, _mm_sha1nexte_epu32(previous, w0));
    Extend(w1, w2, w3, w0); Steps<17>(abcd, previous, _mm_sha1nexte_epu32(previous, w1));
    Extend(w2, w3, w0, w1); Steps<18>(abcd, previous, _mm_sha1nexte_epu32(previous, w2));
    Extend(w3, w0, w1, w2); Steps<19>(abcd, previous, _mm_sha1nexte_epu32(previous, w3));
    // clang-format on

    // The E after the last step is rotated out of the A four steps before; add the old E.
    e0 = _mm_sha1nexte_epu32(previous, eBefore);
    abcd = _mm_add_epi32(abcd, abcdBefore);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

}  // namespace quvsum

#endif
