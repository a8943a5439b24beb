/*
 * Runs the 80 SHA-1 compression steps with every word held in a register of lanes, each lane
 * carrying the words of its own block, so one pass compresses as many blocks as the register has
 * lanes. The words type V supplies Reg and the lane operations the steps use (Add, Xor, Xor3,
 * Choose, Majority, Rotl, Set1). Block loads five state registers, copies sixteen message-word
 * registers into a ring that Expand rewrites in place, runs the unrolled steps with the five
 * working variables renamed from step to step instead of moved, and adds them back into the state.
 */
#pragma once
// The SHA-1 steps (FIPS 180-2) on a register of lanes, for sha1_lanes_avx2.cpp and
// sha1_lanes_avx512.cpp; included after the words header of the kernel's instruction set.
// The steps of sha1.cpp with each word a register, the schedule in a window of 16 registers.

#include <cstdint>

#include "compiler.h"

namespace quvsum::lanes {

template <class V>
struct Sha1LaneSteps {
  using Reg = typename V::Reg;

  // The function of steps 0 to 19.
  struct Choose {
    static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Apply(Reg b, Reg c, Reg d) {
      return V::Choose(b, c, d);
    }
  };
  // The function of steps 20 to 39 and 60 to 79.
  struct Parity {
    static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Apply(Reg b, Reg c, Reg d) {
      return V::Xor3(b, c, d);
    }
  };
  // The function of steps 40 to 59.
  struct Majority {
    static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Apply(Reg b, Reg c, Reg d) {
      return V::Majority(b, c, d);
    }
  };

  // VPTERNLOGD overwrites its first operand: given first, the word that this one replaces
  // needs no copy.
  template <int I>
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Expand(Reg (&w)[16]) {
    w[I & 15] = V::template Rotl<1>(
        V::Xor(V::Xor3(w[I & 15], w[(I - 14) & 15], w[(I - 8) & 15]), w[(I - 3) & 15]));
    return w[I & 15];
  }

  // e gets the sum whose terms do not wait for this step's a first, then rotl(a, 5). b is
  // rotated before the function takes it, so the function may overwrite it without a copy.
  template <class Function>
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE void Step(Reg a, Reg& b, Reg c, Reg d, Reg& e, Reg w,
                                                      std::uint32_t constant) {
    const Reg rotated = V::template Rotl<30>(b);
    // Every addition wraps modulo 2^32 in each lane, so the grouping of the terms leaves the
    // result unchanged.
    e = V::Add(V::Add(e, V::Add(w, V::Set1(constant))), Function::Apply(b, c, d));
    e = V::Add(e, V::template Rotl<5>(a));
    b = rotated;
  }

  // Compresses one block per lane into state, which is read and updated in place.
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE void Block(Reg (&state)[5], const Reg (&x)[16]) {
    Reg w[16];
    // A copy, because Expand overwrites the schedule and x is const.
    for (int i = 0; i < 16; ++i) w[i] = x[i];
    Reg a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

    // clang-format off
    Step<Choose  >(a, b, c, d, e, w[ 0], 0x5a827999);
    // Each step passes the variables shifted one place: the e just written becomes a, the old a
    // becomes b, and the old d becomes the e the next step overwrites; after five steps the names
    // are back where they began.
    Step<Choose  >(e, a, b, c, d, w[ 1], 0x5a827999);
    Step<Choose  >(d, e, a, b, c, w[ 2], 0x5a827999);
    Step<Choose  >(c, d, e, a, b, w[ 3], 0x5a827999);
    Step<Choose  >(b, c, d, e, a, w[ 4], 0x5a827999);
    Step<Choose  >(a, b, c, d, e, w[ 5], 0x5a827999);
    Step<Choose  >(e, a, b, c, d, w[ 6], 0x5a827999);
    Step<Choose  >(d, e, a, b, c, w[ 7], 0x5a827999);
    Step<Choose  >(c, d, e, a, b, w[ 8], 0x5a827999);
    Step<Choose  >(b, c, d, e, a, w[ 9], 0x5a827999);
    Step<Choose  >(a, b, c, d, e, w[10], 0x5a827999);
    Step<Choose  >(e, a, b, c, d, w[11], 0x5a827999);
    Step<Choose  >(d, e, a, b, c, w[12], 0x5a827999);
    Step<Choose  >(c, d, e, a, b, w[13], 0x5a827999);
    Step<Choose  >(b, c, d, e, a, w[14], 0x5a827999);
    Step<Choose  >(a, b, c, d, e, w[15], 0x5a827999);
    // From step 16 on, each schedule word is computed in place just before the step that uses it.
    Step<Choose  >(e, a, b, c, d, Expand<16>(w), 0x5a827999);
    Step<Choose  >(d, e, a, b, c, Expand<17>(w), 0x5a827999);
    Step<Choose  >(c, d, e, a, b, Expand<18>(w), 0x5a827999);
    Step<Choose  >(b, c, d, e, a, Expand<19>(w), 0x5a827999);

    // The constant changes every 20 steps, together with the function.
    Step<Parity  >(a, b, c, d, e, Expand<20>(w), 0x6ed9eba1);
    Step<Parity  >(e, a, b, c, d, Expand<21>(w), 0x6ed9eba1);
    Step<Parity  >(d, e, a, b, c, Expand<22>(w), 0x6ed9eba1);
    Step<Parity  >(c, d, e, a, b, Expand<23>(w), 0x6ed9eba1);
    Step<Parity  >(b, c, d, e, a, Expand<24>(w), 0x6ed9eba1);
    Step<Parity  >(a, b, c, d, e, Expand<25>(w), 0x6ed9eba1);
    Step<Parity  >(e, a, b, c, d, Expand<26>(w), 0x6ed9eba1);
    Step<Parity  >(d, e, a, b, c, Expand<27>(w), 0x6ed9eba1);
    Step<Parity  >(c, d, e, a, b, Expand<28>(w), 0x6ed9eba1);
    Step<Parity  >(b, c, d, e, a, Expand<29>(w), 0x6ed9eba1);
    Step<Parity  >(a, b, c, d, e, Expand<30>(w), 0x6ed9eba1);
    Step<Parity  >(e, a, b, c, d, Expand<31>(w), 0x6ed9eba1);
    Step<Parity  >(d, e, a, b, c, Expand<32>(w), 0x6ed9eba1);
    Step<Parity  >(c, d, e, a, b, Expand<33>(w), 0x6ed9eba1);
    Step<Parity  >(b, c, d, e, a, Expand<34>(w), 0x6ed9eba1);
    Step<Parity  >(a, b, c, d, e, Expand<35>(w), 0x6ed9eba1);
    Step<Parity  >(e, a, b, c, d, Expand<36>(w), 0x6ed9eba1);
    Step<Parity  >(d, e, a, b, c, Expand<37>(w), 0x6ed9eba1);
    Step<Parity  >(c, d, e, a, b, Expand<38>(w), 0x6ed9eba1);
    Step<Parity  >(b, c, d, e, a, Expand<39>(w), 0x6ed9eba1);

    Step<Majority>(a, b, c, d, e, Expand<40>(w), 0x8f1bbcdc);
    Step<Majority>(e, a, b, c, d, Expand<41>(w), 0x8f1bbcdc);
    Step<Majority>(d, e, a, b, c, Expand<42>(w), 0x8f1bbcdc);
    Step<Majority>(c, d, e, a, b, Expand<43>(w), 0x8f1bbcdc);
    Step<Majority>(b, c, d, e, a, Expand<44>(w), 0x8f1bbcdc);
    Step<Majority>(a, b, c, d, e, Expand<45>(w), 0x8f1bbcdc);
    Step<Majority>(e, a, b, c, d, Expand<46>(w), 0x8f1bbcdc);
    Step<Majority>(d, e, a, b, c, Expand<47>(w), 0x8f1bbcdc);
    Step<Majority>(c, d, e, a, b, Expand<48>(w), 0x8f1bbcdc);
    Step<Majority>(b, c, d, e, a, Expand<49>(w), 0x8f1bbcdc);
    Step<Majority>(a, b, c, d, e, Expand<50>(w), 0x8f1bbcdc);
    Step<Majority>(e, a, b, c, d, Expand<51>(w), 0x8f1bbcdc);
    Step<Majority>(d, e, a, b, c, Expand<52>(w), 0x8f1bbcdc);
    Step<Majority>(c, d, e, a, b, Expand<53>(w), 0x8f1bbcdc);
    Step<Majority>(b, c, d, e, a, Expand<54>(w), 0x8f1bbcdc);
    Step<Majority>(a, b, c, d, e, Expand<55>(w), 0x8f1bbcdc);
    Step<Majority>(e, a, b, c, d, Expand<56>(w), 0x8f1bbcdc);
    Step<Majority>(d, e, a, b, c, Expand<57>(w), 0x8f1bbcdc);
    Step<Majority>(c, d, e, a, b, Expand<58>(w), 0x8f1bbcdc);
    Step<Majority>(b, c, d, e, a, Expand<59>(w), 0x8f1bbcdc);

    Step<Parity  >(a, b, c, d, e, Expand<60>(w), 0xca62c1d6);
    Step<Parity  >(e, a, b, c, d, Expand<61>(w), 0xca62c1d6);
    Step<Parity  >(d, e, a, b, c, Expand<62>(w), 0xca62c1d6);
    Step<Parity  >(c, d, e, a, b, Expand<63>(w), 0xca62c1d6);
    Step<Parity  >(b, c, d, e, a, Expand<64>(w), 0xca62c1d6);
    Step<Parity  >(a, b, c, d, e, Expand<65>(w), 0xca62c1d6);
    Step<Parity  >(e, a, b, c, d, Expand<66>(w), 0xca62c1d6);
    Step<Parity  >(d, e, a, b, c, Expand<67>(w), 0xca62c1d6);
    Step<Parity  >(c, d, e, a, b, Expand<68>(w), 0xca62c1d6);
    Step<Parity  >(b, c, d, e, a, Expand<69>(w), 0xca62c1d6);
    Step<Parity  >(a, b, c, d, e, Expand<70>(w), 0xca62c1d6);
    Step<Parity  >(e, a, b, c, d, Expand<71>(w), 0xca62c1d6);
    Step<Parity  >(d, e, a, b, c, Expand<72>(w), 0xca62c1d6);
    Step<Parity  >(c, d, e, a, b, Expand<73>(w), 0xca62c1d6);
    Step<Parity  >(b, c, d, e, a, Expand<74>(w), 0xca62c1d6);
    Step<Parity  >(a, b, c, d, e, Expand<75>(w), 0xca62c1d6);
    Step<Parity  >(e, a, b, c, d, Expand<76>(w), 0xca62c1d6);
    Step<Parity  >(d, e, a, b, c, Expand<77>(w), 0xca62c1d6);
    Step<Parity  >(c, d, e, a, b, Expand<78>(w), 0xca62c1d6);
    // 80 is a multiple of five, so a to e end the last step holding the block's working values
    // under their own names.
    Step<Parity  >(b, c, d, e, a, Expand<79>(w), 0xca62c1d6);
    // clang-format on

    state[0] = V::Add(state[0], a);
    // Each state word gets its working value added back, lane by lane and modulo 2^32.
    state[1] = V::Add(state[1], b);
    state[2] = V::Add(state[2], c);
    state[3] = V::Add(state[3], d);
    state[4] = V::Add(state[4], e);
  }
};

}  // namespace quvsum::lanes
