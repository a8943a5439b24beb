/*
 * Runs the SHA-1 compression of one 64-byte block in every lane of a register at once. Block
 * copies the lanes' 16 message words into a window, then makes 80 steps in four runs of 20, each
 * run with its own function and constant. Roles move from step to step through the order of the
 * arguments, not by moving values, and from step 16 on Expand makes each schedule word just before
 * its step by overwriting the slot of the word 16 back. The working words are then added into the
 * state.
 */
#pragma once
// The SHA-1 steps (FIPS 180-2) on a register of lanes, for sha1_lanes_avx2.cpp and
// sha1_lanes_avx512.cpp; included after the words header of the kernel's instruction set.
// The steps of sha1.cpp with each word a register, the schedule in a window of 16 registers.

#include <cstdint>

#include "algorithms/compiler.h"

namespace quvsum::lanes {

// Holds no data: V supplies Reg and every operation used here (Add, Xor, Xor3, Choose, Majority,
// Set1, Rotl).
template <class V>
struct Sha1LaneSteps {
  using Reg = typename V::Reg;

  // Steps 0 to 19: each bit comes from c where b's bit is set and from d where it is clear.
  struct Choose {
    static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Apply(Reg b, Reg c, Reg d) {
      return V::Choose(b, c, d);
    }
  };
  // Steps 20 to 39 and 60 to 79.
  struct Parity {
    static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Apply(Reg b, Reg c, Reg d) {
      return V::Xor3(b, c, d);
    }
  };
  // Steps 40 to 59: each bit is the one held by at least two of b, c and d.
  struct Majority {
    static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Apply(Reg b, Reg c, Reg d) {
      return V::Majority(b, c, d);
    }
  };

  // VPTERNLOGD overwrites its first operand: given first, the word that this one replaces
  // needs no copy.
  template <int I>
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Expand(Reg (&w)[16]) {
    // Slot I & 15 still holds word I - 16 when it is read, so it is overwritten in place. For I =
    // 16, slots 0, 2, 8 and 13 give words 0, 2, 8 and 13.
    w[I & 15] = V::template Rotl<1>(
        V::Xor(V::Xor3(w[I & 15], w[(I - 14) & 15], w[(I - 8) & 15]), w[(I - 3) & 15]));
    return w[I & 15];
  }

  // e gets the sum whose terms do not wait for this step's a first, then rotl(a, 5). b is
  // rotated before the function takes it, so the function may overwrite it without a copy.
  template <class Function>
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE void Step(Reg a, Reg& b, Reg c, Reg d, Reg& e, Reg w,
                                                      Reg constant) {
    const Reg rotated = V::template Rotl<30>(b);
    // Uses the unrotated b, as SHA-1 requires; the result in e becomes the next step's a.
    e = V::Add(V::Add(e, V::Add(w, constant)), Function::Apply(b, c, d));
    e = V::Add(e, V::template Rotl<5>(a));
    // Only after Apply: assigning earlier would feed the function the rotated word.
    b = rotated;
  }

  static QUV_LANES_TARGET QUV_ALWAYS_INLINE void Block(Reg (&state)[5], const Reg (&x)[16]) {
    Reg w[16];
    // A copy, because Expand overwrites the window and x must stay as the caller gave it.
    for (int i = 0; i < 16; ++i) w[i] = x[i];
    // One constant per 20 steps: each is broadcast once and kept in a register.
    const Reg k1 = V::Set1(0x5a827999), k2 = V::Set1(0x6ed9eba1);
    const Reg k3 = V::Set1(0x8f1bbcdc), k4 = V::Set1(0xca62c1d6);
    Reg a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

    // clang-format off
    Step<Choose  >(a, b, c, d, e, w[ 0], k1);
    // The roles move one place per step. The e just written is now a, the old a is b, and the
    // rotated b is c. Five steps bring the names back, as at each (a, b, c, d, e) line.
    Step<Choose  >(e, a, b, c, d, w[ 1], k1);
    Step<Choose  >(d, e, a, b, c, w[ 2], k1);
    Step<Choose  >(c, d, e, a, b, w[ 3], k1);
    Step<Choose  >(b, c, d, e, a, w[ 4], k1);
    Step<Choose  >(a, b, c, d, e, w[ 5], k1);
    Step<Choose  >(e, a, b, c, d, w[ 6], k1);
    Step<Choose  >(d, e, a, b, c, w[ 7], k1);
    Step<Choose  >(c, d, e, a, b, w[ 8], k1);
    Step<Choose  >(b, c, d, e, a, w[ 9], k1);
    Step<Choose  >(a, b, c, d, e, w[10], k1);
    Step<Choose  >(e, a, b, c, d, w[11], k1);
    Step<Choose  >(d, e, a, b, c, w[12], k1);
    Step<Choose  >(c, d, e, a, b, w[13], k1);
    Step<Choose  >(b, c, d, e, a, w[14], k1);
    Step<Choose  >(a, b, c, d, e, w[15], k1);
    // Word 16 onward: each schedule word is made just before its step.
    Step<Choose  >(e, a, b, c, d, Expand<16>(w), k1);
    Step<Choose  >(d, e, a, b, c, Expand<17>(w), k1);
    Step<Choose  >(c, d, e, a, b, Expand<18>(w), k1);
    Step<Choose  >(b, c, d, e, a, Expand<19>(w), k1);

    // Second run: parity with the second constant.
    Step<Parity  >(a, b, c, d, e, Expand<20>(w), k2);
    Step<Parity  >(e, a, b, c, d, Expand<21>(w), k2);
    Step<Parity  >(d, e, a, b, c, Expand<22>(w), k2);
    Step<Parity  >(c, d, e, a, b, Expand<23>(w), k2);
    Step<Parity  >(b, c, d, e, a, Expand<24>(w), k2);
    Step<Parity  >(a, b, c, d, e, Expand<25>(w), k2);
    Step<Parity  >(e, a, b, c, d, Expand<26>(w), k2);
    Step<Parity  >(d, e, a, b, c, Expand<27>(w), k2);
    Step<Parity  >(c, d, e, a, b, Expand<28>(w), k2);
    Step<Parity  >(b, c, d, e, a, Expand<29>(w), k2);
    Step<Parity  >(a, b, c, d, e, Expand<30>(w), k2);
    Step<Parity  >(e, a, b, c, d, Expand<31>(w), k2);
    Step<Parity  >(d, e, a, b, c, Expand<32>(w), k2);
    Step<Parity  >(c, d, e, a, b, Expand<33>(w), k2);
    Step<Parity  >(b, c, d, e, a, Expand<34>(w), k2);
    Step<Parity  >(a, b, c, d, e, Expand<35>(w), k2);
    Step<Parity  >(e, a, b, c, d, Expand<36>(w), k2);
    Step<Parity  >(d, e, a, b, c, Expand<37>(w), k2);
    Step<Parity  >(c, d, e, a, b, Expand<38>(w), k2);
    Step<Parity  >(b, c, d, e, a, Expand<39>(w), k2);

    // Third run: majority with the third constant.
    Step<Majority>(a, b, c, d, e, Expand<40>(w), k3);
    Step<Majority>(e, a, b, c, d, Expand<41>(w), k3);
    Step<Majority>(d, e, a, b, c, Expand<42>(w), k3);
    Step<Majority>(c, d, e, a, b, Expand<43>(w), k3);
    Step<Majority>(b, c, d, e, a, Expand<44>(w), k3);
    Step<Majority>(a, b, c, d, e, Expand<45>(w), k3);
    Step<Majority>(e, a, b, c, d, Expand<46>(w), k3);
    Step<Majority>(d, e, a, b, c, Expand<47>(w), k3);
    Step<Majority>(c, d, e, a, b, Expand<48>(w), k3);
    Step<Majority>(b, c, d, e, a, Expand<49>(w), k3);
    Step<Majority>(a, b, c, d, e, Expand<50>(w), k3);
    Step<Majority>(e, a, b, c, d, Expand<51>(w), k3);
    Step<Majority>(d, e, a, b, c, Expand<52>(w), k3);
    Step<Majority>(c, d, e, a, b, Expand<53>(w), k3);
    Step<Majority>(b, c, d, e, a, Expand<54>(w), k3);
    Step<Majority>(a, b, c, d, e, Expand<55>(w), k3);
    Step<Majority>(e, a, b, c, d, Expand<56>(w), k3);
    Step<Majority>(d, e, a, b, c, Expand<57>(w), k3);
    Step<Majority>(c, d, e, a, b, Expand<58>(w), k3);
    Step<Majority>(b, c, d, e, a, Expand<59>(w), k3);

    // Last run: parity again, now with the fourth constant.
    Step<Parity  >(a, b, c, d, e, Expand<60>(w), k4);
    Step<Parity  >(e, a, b, c, d, Expand<61>(w), k4);
    Step<Parity  >(d, e, a, b, c, Expand<62>(w), k4);
    Step<Parity  >(c, d, e, a, b, Expand<63>(w), k4);
    Step<Parity  >(b, c, d, e, a, Expand<64>(w), k4);
    Step<Parity  >(a, b, c, d, e, Expand<65>(w), k4);
    Step<Parity  >(e, a, b, c, d, Expand<66>(w), k4);
    Step<Parity  >(d, e, a, b, c, Expand<67>(w), k4);
    Step<Parity  >(c, d, e, a, b, Expand<68>(w), k4);
    Step<Parity  >(b, c, d, e, a, Expand<69>(w), k4);
    Step<Parity  >(a, b, c, d, e, Expand<70>(w), k4);
    Step<Parity  >(e, a, b, c, d, Expand<71>(w), k4);
    Step<Parity  >(d, e, a, b, c, Expand<72>(w), k4);
    Step<Parity  >(c, d, e, a, b, Expand<73>(w), k4);
    Step<Parity  >(b, c, d, e, a, Expand<74>(w), k4);
    Step<Parity  >(a, b, c, d, e, Expand<75>(w), k4);
    Step<Parity  >(e, a, b, c, d, Expand<76>(w), k4);
    Step<Parity  >(d, e, a, b, c, Expand<77>(w), k4);
    Step<Parity  >(c, d, e, a, b, Expand<78>(w), k4);
    // 80 is a multiple of five, so after this step a to e hold the first to fifth words again, and
    // each is added to its own state word below.
    Step<Parity  >(b, c, d, e, a, Expand<79>(w), k4);
    // clang-format on

    state[0] = V::Add(state[0], a);
    state[1] = V::Add(state[1], b);
    state[2] = V::Add(state[2], c);
    state[3] = V::Add(state[3], d);
    state[4] = V::Add(state[4], e);
  }
};

}  // namespace quvsum::lanes
