/*
 * Runs SHA-256 compression on V::kLanes independent messages at once: each 32-bit word of the
 * state and of the schedule is one register, and each of its lanes belongs to a different message.
 * Block takes the eight state registers and sixteen message registers, where register i holds word
 * i of every lane's block. It copies the message words into a 16-slot window and runs 64 rounds,
 * and from round 16 on Expand overwrites the slot whose word is no longer needed. The working
 * variables are never moved: each round call rotates its argument order instead. A final add makes
 * state the chained value for the next block.
 */
#pragma once
// The SHA-256 rounds (FIPS 180-2) on a register of lanes, for sha256_lanes_avx2.cpp and
// sha256_lanes_avx512.cpp; included after the words header of the kernel's instruction set.
// The rounds of sha256.cpp with each word a register, the schedule in a window of 16
// registers, each word computed when its round comes.

#include <cstdint>

#include "algorithms/compiler.h"

namespace quvsum::lanes {

// V supplies Reg and the lane-wise operations used here (Add, Set1, Rotr, Shr, Xor3, Choose,
// Majority). Every one acts on each 32-bit lane separately, so no value passes between messages.
template <class V>
struct Sha256LaneSteps {
  using Reg = typename V::Reg;

  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg BigSigma0(Reg x) {
    return V::Xor3(V::template Rotr<2>(x), V::template Rotr<13>(x), V::template Rotr<22>(x));
  }
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg BigSigma1(Reg x) {
    return V::Xor3(V::template Rotr<6>(x), V::template Rotr<11>(x), V::template Rotr<25>(x));
  }
  // The small sigmas take a plain shift as their third term, so the top bits of that term fill
  // with zeros instead of wrapping, unlike the big sigmas, which rotate all three.
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg SmallSigma0(Reg x) {
    return V::Xor3(V::template Rotr<7>(x), V::template Rotr<18>(x), V::template Shr<3>(x));
  }
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg SmallSigma1(Reg x) {
    return V::Xor3(V::template Rotr<17>(x), V::template Rotr<19>(x), V::template Shr<10>(x));
  }

  template <int I>
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE Reg Expand(Reg (&w)[16]) {
    w[I & 15] = V::Add(V::Add(SmallSigma1(w[(I - 2) & 15]), w[(I - 7) & 15]),
                       V::Add(SmallSigma0(w[(I - 15) & 15]), w[I & 15]));
    return w[I & 15];
  }

  // h + constant + w is formed before e is known; d and h take t1 and t1 + t2.
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE void Round(Reg a, Reg b, Reg c, Reg& d, Reg e, Reg f,
                                                       Reg g, Reg& h, Reg w,
                                                       std::uint32_t constant) {
    // sum depends only on h and the word, not on e, so it can be formed while the previous round
    // is still producing e.
    const Reg sum = V::Add(h, V::Add(w, V::Set1(constant)));
    const Reg t1 = V::Add(V::Add(sum, V::Choose(e, f, g)), BigSigma1(e));
    const Reg t2 = V::Add(BigSigma0(a), V::Majority(a, b, c));
    // d becomes the next round's e and h the next round's a. The next call names h as a and d as
    // e, so the other six variables shift by argument order alone.
    d = V::Add(d, t1);
    h = V::Add(t1, t2);
  }

  // x must already hold word values in the algorithm's byte order. state is read and then updated
  // in place.
  static QUV_LANES_TARGET QUV_ALWAYS_INLINE void Block(Reg (&state)[8], const Reg (&x)[16]) {
    // The window is a copy, because Expand overwrites its slots and x is const.
    Reg w[16];
    for (int i = 0; i < 16; ++i) w[i] = x[i];
    Reg a = state[0], b = state[1], c = state[2], d = state[3];
    Reg e = state[4], f = state[5], g = state[6], h = state[7];

    // clang-format off
    Round(a, b, c, d, e, f, g, h, w[ 0], 0x428a2f98);
    // Each round shifts the argument list one place to the right. After eight rounds the names are
    // back in order, as at round 8.
    Round(h, a, b, c, d, e, f, g, w[ 1], 0x71374491);
    Round(g, h, a, b, c, d, e, f, w[ 2], 0xb5c0fbcf);
    Round(f, g, h, a, b, c, d, e, w[ 3], 0xe9b5dba5);
    Round(e, f, g, h, a, b, c, d, w[ 4], 0x3956c25b);
    Round(d, e, f, g, h, a, b, c, w[ 5], 0x59f111f1);
    Round(c, d, e, f, g, h, a, b, w[ 6], 0x923f82a4);
    Round(b, c, d, e, f, g, h, a, w[ 7], 0xab1c5ed5);
    Round(a, b, c, d, e, f, g, h, w[ 8], 0xd807aa98);
    Round(h, a, b, c, d, e, f, g, w[ 9], 0x12835b01);
    Round(g, h, a, b, c, d, e, f, w[10], 0x243185be);
    Round(f, g, h, a, b, c, d, e, w[11], 0x550c7dc3);
    Round(e, f, g, h, a, b, c, d, w[12], 0x72be5d74);
    Round(d, e, f, g, h, a, b, c, w[13], 0x80deb1fe);
    Round(c, d, e, f, g, h, a, b, w[14], 0x9bdc06a7);
    Round(b, c, d, e, f, g, h, a, w[15], 0xc19bf174);

    // From here on, each word is expanded just before the round that consumes it, so at most 16
    // words are ever live.
    Round(a, b, c, d, e, f, g, h, Expand<16>(w), 0xe49b69c1);
    Round(h, a, b, c, d, e, f, g, Expand<17>(w), 0xefbe4786);
    Round(g, h, a, b, c, d, e, f, Expand<18>(w), 0x0fc19dc6);
    Round(f, g, h, a, b, c, d, e, Expand<19>(w), 0x240ca1cc);
    Round(e, f, g, h, a, b, c, d, Expand<20>(w), 0x2de92c6f);
    Round(d, e, f, g, h, a, b, c, Expand<21>(w), 0x4a7484aa);
    Round(c, d, e, f, g, h, a, b, Expand<22>(w), 0x5cb0a9dc);
    Round(b, c, d, e, f, g, h, a, Expand<23>(w), 0x76f988da);
    Round(a, b, c, d, e, f, g, h, Expand<24>(w), 0x983e5152);
    Round(h, a, b, c, d, e, f, g, Expand<25>(w), 0xa831c66d);
    Round(g, h, a, b, c, d, e, f, Expand<26>(w), 0xb00327c8);
    Round(f, g, h, a, b, c, d, e, Expand<27>(w), 0xbf597fc7);
    Round(e, f, g, h, a, b, c, d, Expand<28>(w), 0xc6e00bf3);
    Round(d, e, f, g, h, a, b, c, Expand<29>(w), 0xd5a79147);
    Round(c, d, e, f, g, h, a, b, Expand<30>(w), 0x06ca6351);
    Round(b, c, d, e, f, g, h, a, Expand<31>(w), 0x14292967);

    Round(a, b, c, d, e, f, g, h, Expand<32>(w), 0x27b70a85);
    Round(h, a, b, c, d, e, f, g, Expand<33>(w), 0x2e1b2138);
    Round(g, h, a, b, c, d, e, f, Expand<34>(w), 0x4d2c6dfc);
    Round(f, g, h, a, b, c, d, e, Expand<35>(w), 0x53380d13);
    Round(e, f, g, h, a, b, c, d, Expand<36>(w), 0x650a7354);
    Round(d, e, f, g, h, a, b, c, Expand<37>(w), 0x766a0abb);
    Round(c, d, e, f, g, h, a, b, Expand<38>(w), 0x81c2c92e);
    Round(b, c, d, e, f, g, h, a, Expand<39>(w), 0x92722c85);
    Round(a, b, c, d, e, f, g, h, Expand<40>(w), 0xa2bfe8a1);
    Round(h, a, b, c, d, e, f, g, Expand<41>(w), 0xa81a664b);
    Round(g, h, a, b, c, d, e, f, Expand<42>(w), 0xc24b8b70);
    Round(f, g, h, a, b, c, d, e, Expand<43>(w), 0xc76c51a3);
    Round(e, f, g, h, a, b, c, d, Expand<44>(w), 0xd192e819);
    Round(d, e, f, g, h, a, b, c, Expand<45>(w), 0xd6990624);
    Round(c, d, e, f, g, h, a, b, Expand<46>(w), 0xf40e3585);
    Round(b, c, d, e, f, g, h, a, Expand<47>(w), 0x106aa070);

    Round(a, b, c, d, e, f, g, h, Expand<48>(w), 0x19a4c116);
    Round(h, a, b, c, d, e, f, g, Expand<49>(w), 0x1e376c08);
    Round(g, h, a, b, c, d, e, f, Expand<50>(w), 0x2748774c);
    Round(f, g, h, a, b, c, d, e, Expand<51>(w), 0x34b0bcb5);
    Round(e, f, g, h, a, b, c, d, Expand<52>(w), 0x391c0cb3);
    Round(d, e, f, g, h, a, b, c, Expand<53>(w), 0x4ed8aa4a);
    Round(c, d, e, f, g, h, a, b, Expand<54>(w), 0x5b9cca4f);
    Round(b, c, d, e, f, g, h, a, Expand<55>(w), 0x682e6ff3);
    Round(a, b, c, d, e, f, g, h, Expand<56>(w), 0x748f82ee);
    Round(h, a, b, c, d, e, f, g, Expand<57>(w), 0x78a5636f);
    Round(g, h, a, b, c, d, e, f, Expand<58>(w), 0x84c87814);
    Round(f, g, h, a, b, c, d, e, Expand<59>(w), 0x8cc70208);
    Round(e, f, g, h, a, b, c, d, Expand<60>(w), 0x90befffa);
    Round(d, e, f, g, h, a, b, c, Expand<61>(w), 0xa4506ceb);
    Round(c, d, e, f, g, h, a, b, Expand<62>(w), 0xbef9a3f7);
    Round(b, c, d, e, f, g, h, a, Expand<63>(w), 0xc67178f2);
    // clang-format on

    state[0] = V::Add(state[0], a);
    // The feed-forward adds each working value to its state word modulo 2^32, lane by lane.
    // Because 64 rounds is a multiple of eight, a through h are back under their own names.
    state[1] = V::Add(state[1], b);
    state[2] = V::Add(state[2], c);
    state[3] = V::Add(state[3], d);
    state[4] = V::Add(state[4], e);
    state[5] = V::Add(state[5], f);
    state[6] = V::Add(state[6], g);
    state[7] = V::Add(state[7], h);
  }
};

}  // namespace quvsum::lanes
