// SHA-256 block compression with the x86 SHA extensions. The state is kept as the two halves
// the round instruction works on, ABEF and CDGH; each SHA256RNDS2 runs two rounds, and
// SHA256MSG1/MSG2 extend the schedule four words at a time.

#include "sha256.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define QUV_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

namespace quvsum {
namespace {

// Reverses the bytes of each 32-bit word: the message words are big-endian.
QUV_SHA_TARGET QUV_ALWAYS_INLINE __m128i LoadWords(const std::uint8_t* p) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), byteSwap);
}

// Four rounds on the message words `w` (with their constants added).
QUV_SHA_TARGET QUV_ALWAYS_INLINE void Rounds(__m128i& abef, __m128i& cdgh, __m128i w,
                                             std::uint32_t k0, std::uint32_t k1, std::uint32_t k2,
                                             std::uint32_t k3) {
  const __m128i wk = _mm_add_epi32(w, _mm_set_epi32(static_cast<int>(k3), static_cast<int>(k2),
                                                    static_cast<int>(k1), static_cast<int>(k0)));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

// The next four schedule words from the sixteen before them: w0 the oldest group, w3 the
// newest. The result replaces w0.
QUV_SHA_TARGET QUV_ALWAYS_INLINE void Extend(__m128i& w0, __m128i w1, __m128i w2, __m128i w3) {
  w0 = _mm_sha256msg1_epu32(w0, w1);
  w0 = _mm_add_epi32(w0, _mm_alignr_epi8(w3, w2, 4));
  w0 = _mm_sha256msg2_epu32(w0, w3);
}

}  // namespace

QUV_SHA_TARGET void Sha256BlocksX86(std::uint32_t* state, const std::uint8_t* blocks,
                                    std::size_t count) {
  // H0..H3 and H4..H7 into ABEF and CDGH.
  const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (std::size_t i = 0; i < count; ++i, blocks += kBlockBytes) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    __m128i w0 = LoadWords(blocks);
    __m128i w1 = LoadWords(blocks + 16);
    __m128i w2 = LoadWords(blocks + 32);
    __m128i w3 = LoadWords(blocks + 48);

    // clang-format off
    Rounds(abef, cdgh, w0, 0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5);
    Rounds(abef, cdgh, w1, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5);
    Rounds(abef, cdgh, w2, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3);
    Rounds(abef, cdgh, w3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174);
    Extend(w0, w1, w2, w3); Rounds(abef, cdgh, w0, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc);
    Extend(w1, w2, w3, w0); Rounds(abef, cdgh, w1, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da);
    Extend(w2, w3, w0, w1); Rounds(abef, cdgh, w2, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7);
    Extend(w3, w0, w1, w2); Rounds(abef, cdgh, w3, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967);
    Extend(w0, w1, w2, w3); Rounds(abef, cdgh, w0, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13);
    Extend(w1, w2, w3, w0); Rounds(abef, cdgh, w1, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85);
    Extend(w2, w3, w0, w1); Rounds(abef, cdgh, w2, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3);
    Extend(w3, w0, w1, w2); Rounds(abef, cdgh, w3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070);
    Extend(w0, w1, w2, w3); Rounds(abef, cdgh, w0, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5);
    Extend(w1, w2, w3, w0); Rounds(abef, cdgh, w1, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3);
    Extend(w2, w3, w0, w1); Rounds(abef, cdgh, w2, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208);
    Extend(w3, w0, w1, w2); Rounds(abef, cdgh, w3, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2);
    // clang-format on

    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  // Back to H0..H7.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace quvsum

#endif
