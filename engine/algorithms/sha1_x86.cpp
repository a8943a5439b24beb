// SHA-1 block compression with the x86 SHA extensions. SHA1RNDS4 runs four steps on ABCD
// (A in the highest lane) with the function and constant of its step group; SHA1NEXTE turns
// the A of four steps before into the next E and adds the message words; SHA1MSG1/MSG2 extend
// the schedule four words at a time.
//
// The 20 SHA1RNDS4 of a block form one chain (each needs the ABCD of the one before), so a
// block takes at least 20 times that instruction's latency; everything else must stay off
// that chain. The loop over the blocks is therefore written out in assembly:
// - ABCD is copied before each SHA1RNDS4 overwrites it, and the copy is the one SHA1NEXTE
//   turns into the next E. Left to themselves, compilers copy ABCD and run SHA1RNDS4 on the
//   copy, which puts a register move between every two round instructions; where the CPU
//   does not eliminate the move, that is a cycle more per group, 20 per block.
// - Each group's round instruction comes first, then the next group's E, then the schedule
//   for the groups after: in program order the chain's instruction is the oldest ready one,
//   so the out-of-order core does not give its port to schedule work that could wait.
// - The state and the E stay in registers from block to block. The next block's words are
//   loaded during the last groups of this one, as soon as their registers are free, so they
//   are in flight long before its first group however many round instructions are queued;
//   after the last block the same block is loaded again rather than reading past the end.
//   The E for the next block's first group is made with its words already added, so no
//   addition stands between the last round instruction of one block and the first of the
//   next but the one of the state.

#include "sha1.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define QUV_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

// One group of four steps with function and constant `k`: `x` holds the group's E plus its
// message words; `y` receives the next group's E plus the next message words `w`, made from
// the ABCD before these steps.
#define QUV_SHA1_STEPS(k, x, y, w)            \
  "movdqa %[abcd], %[" #y "]\n\t"             \
  "sha1rnds4 $" #k ", %[" #x "], %[abcd]\n\t" \
  "sha1nexte %[" #w "], %[" #y "]\n\t"

// The schedule, in three parts per group of four words W[j] (j >= 4, kept in the register
// of W[j-4]): SHA1MSG1 of W[j-4] and W[j-3], XOR with W[j-2], SHA1MSG2 with W[j-1]. Group g
// runs the last part of W[g+2], the middle one of W[g+3] and the first one of W[g+4], so each
// word is ready a group before its SHA1NEXTE needs it.
#define QUV_SHA1_MSG1(w, next) "sha1msg1 %[" #next "], %[" #w "]\n\t"
#define QUV_SHA1_XOR(w, next) "pxor %[" #next "], %[" #w "]\n\t"
#define QUV_SHA1_MSG2(w, next) "sha1msg2 %[" #next "], %[" #w "]\n\t"

namespace quvsum {

QUV_SHA_TARGET void Sha1BlocksX86(std::uint32_t* state, const std::uint8_t* blocks,
                                  std::size_t count) {
  if (count == 0) return;

  // ABCD with A in the highest lane; E in the highest lane of its own register, the other
  // lanes zero (SHA1NEXTE keeps them from its second operand, so they stay zero).
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  // The block's bytes as four big-endian words with the first word in the highest lane, the
  // order SHA1RNDS4 takes them in.
  const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i f, m0, m1, m2, m3, abcdBefore, eBefore, eAfter;
  const std::uint8_t* next;

  // clang-format off
  __asm__(
      "movdqu   (%[blocks]), %[m0]\n\t"
      "movdqu 16(%[blocks]), %[m1]\n\t"
      "movdqu 32(%[blocks]), %[m2]\n\t"
      "movdqu 48(%[blocks]), %[m3]\n\t"
      "pshufb %[order], %[m0]\n\t"
      "pshufb %[order], %[m1]\n\t"
      "pshufb %[order], %[m2]\n\t"
      "pshufb %[order], %[m3]\n\t"
      "movdqa %[e], %[eBefore]\n\t"
      "paddd %[m0], %[e]\n\t"
      "1:\n\t"
      // `blocks` moves on to the next block unless this is the last; the flags of the DEC
      // close the loop.
      "lea 64(%[blocks]), %[next]\n\t"
      "dec %[count]\n\t"
      "cmovnz %[next], %[blocks]\n\t"
      "movdqa %[abcd], %[abcdBefore]\n\t"
      QUV_SHA1_STEPS(0, e, f, m1)                                                     QUV_SHA1_MSG1(m0, m1)
      QUV_SHA1_STEPS(0, f, e, m2)                               QUV_SHA1_XOR(m0, m2) QUV_SHA1_MSG1(m1, m2)
      QUV_SHA1_STEPS(0, e, f, m3)     QUV_SHA1_MSG2(m0, m3)     QUV_SHA1_XOR(m1, m3) QUV_SHA1_MSG1(m2, m3)
      QUV_SHA1_STEPS(0, f, e, m0)     QUV_SHA1_MSG2(m1, m0)     QUV_SHA1_XOR(m2, m0) QUV_SHA1_MSG1(m3, m0)
      QUV_SHA1_STEPS(0, e, f, m1)     QUV_SHA1_MSG2(m2, m1)     QUV_SHA1_XOR(m3, m1) QUV_SHA1_MSG1(m0, m1)
      QUV_SHA1_STEPS(1, f, e, m2)     QUV_SHA1_MSG2(m3, m2)     QUV_SHA1_XOR(m0, m2) QUV_SHA1_MSG1(m1, m2)
      QUV_SHA1_STEPS(1, e, f, m3)     QUV_SHA1_MSG2(m0, m3)     QUV_SHA1_XOR(m1, m3) QUV_SHA1_MSG1(m2, m3)
      QUV_SHA1_STEPS(1, f, e, m0)     QUV_SHA1_MSG2(m1, m0)     QUV_SHA1_XOR(m2, m0) QUV_SHA1_MSG1(m3, m0)
      QUV_SHA1_STEPS(1, e, f, m1)     QUV_SHA1_MSG2(m2, m1)     QUV_SHA1_XOR(m3, m1) QUV_SHA1_MSG1(m0, m1)
      QUV_SHA1_STEPS(1, f, e, m2)     QUV_SHA1_MSG2(m3, m2)     QUV_SHA1_XOR(m0, m2) QUV_SHA1_MSG1(m1, m2)
      QUV_SHA1_STEPS(2, e, f, m3)     QUV_SHA1_MSG2(m0, m3)     QUV_SHA1_XOR(m1, m3) QUV_SHA1_MSG1(m2, m3)
      QUV_SHA1_STEPS(2, f, e, m0)     QUV_SHA1_MSG2(m1, m0)     QUV_SHA1_XOR(m2, m0) QUV_SHA1_MSG1(m3, m0)
      QUV_SHA1_STEPS(2, e, f, m1)     QUV_SHA1_MSG2(m2, m1)     QUV_SHA1_XOR(m3, m1) QUV_SHA1_MSG1(m0, m1)
      QUV_SHA1_STEPS(2, f, e, m2)     QUV_SHA1_MSG2(m3, m2)     QUV_SHA1_XOR(m0, m2) QUV_SHA1_MSG1(m1, m2)
      QUV_SHA1_STEPS(2, e, f, m3)     QUV_SHA1_MSG2(m0, m3)     QUV_SHA1_XOR(m1, m3) QUV_SHA1_MSG1(m2, m3)
      QUV_SHA1_STEPS(3, f, e, m0)     QUV_SHA1_MSG2(m1, m0)     QUV_SHA1_XOR(m2, m0) QUV_SHA1_MSG1(m3, m0)
      QUV_SHA1_STEPS(3, e, f, m1)     QUV_SHA1_MSG2(m2, m1)     QUV_SHA1_XOR(m3, m1)
      "movdqu   (%[blocks]), %[m0]\n\t"
      "pshufb %[order], %[m0]\n\t"
      QUV_SHA1_STEPS(3, f, e, m2)     QUV_SHA1_MSG2(m3, m2)
      "movdqu 16(%[blocks]), %[m1]\n\t"
      "pshufb %[order], %[m1]\n\t"
      QUV_SHA1_STEPS(3, e, f, m3)
      "movdqu 32(%[blocks]), %[m2]\n\t"
      "pshufb %[order], %[m2]\n\t"
      // The last group. The E after the block is the A before this group, rotated, plus the
      // E before the block; it is made twice from the same copy of ABCD: alone, kept for the
      // end of the next block, and with the next block's first words added (the E before the
      // block has zeros in the lanes of the other three words), ready for its first group.
      "movdqa %[abcd], %[e]\n\t"
      "movdqa %[abcd], %[eAfter]\n\t"
      "sha1rnds4 $3, %[f], %[abcd]\n\t"
      "sha1nexte %[eBefore], %[eAfter]\n\t"
      "paddd %[m0], %[eBefore]\n\t"
      "sha1nexte %[eBefore], %[e]\n\t"
      "movdqa %[eAfter], %[eBefore]\n\t"
      "movdqu 48(%[blocks]), %[m3]\n\t"
      "pshufb %[order], %[m3]\n\t"
      "paddd %[abcdBefore], %[abcd]\n\t"
      "jnz 1b\n\t"
      : [abcd] "+x"(abcd), [e] "+x"(e), [blocks] "+r"(blocks), [count] "+r"(count),
        [next] "=&r"(next), [f] "=&x"(f), [m0] "=&x"(m0), [m1] "=&x"(m1), [m2] "=&x"(m2),
        [m3] "=&x"(m3), [abcdBefore] "=&x"(abcdBefore), [eBefore] "=&x"(eBefore),
        [eAfter] "=&x"(eAfter)
      : [order] "x"(order)
      : "cc", "memory");
  // clang-format on

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  // `e` has the words of the last block again added; the E alone is in eBefore.
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(eBefore, 3));
}

}  // namespace quvsum

#undef QUV_SHA1_STEPS
#undef QUV_SHA1_MSG1
#undef QUV_SHA1_XOR
#undef QUV_SHA1_MSG2

#endif
