/*
 * Computes SHA-1 of byte streams: a portable compression runs the 80 steps of one 64-byte block,
 * and a table pairs it with the x86 SHA-extension compression, each with a CPU feature test.
 * Sha1Path picks one entry once per process. Init, Update and Final pass that entry's function, or
 * a caller's with the With variants, to the shared MdInit, MdUpdate and MdFinal helpers, which
 * also handle padding and emit the digest in big-endian word order. Sha1String hashes its input
 * and writes the digest as text.
 */
#include "sha1.h"

#include <bit>

#include "digest_text.h"
#include "string_input.h"

namespace quvsum {
namespace {

constexpr std::uint32_t kSha1Start[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                         0xC3D2E1F0};

// Per bit, takes c where b is 1 and d where b is 0: when b's bit is 0 the result is d, and when it
// is 1 it is d ^ c ^ d = c. Used for steps 0 to 19.
struct Choose {
  static QUV_ALWAYS_INLINE std::uint32_t Apply(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return d ^ (b & (c ^ d));
  }
};
// Plain XOR of the three words, used for steps 20 to 39 and again for 60 to 79.
struct Parity {
  static QUV_ALWAYS_INLINE std::uint32_t Apply(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return b ^ c ^ d;
  }
};
// Per bit, 1 where at least two of b, c and d are 1: b & c covers b with c, and d & (b | c) covers
// d with either of them. Used for steps 40 to 59.
struct Majority {
  static QUV_ALWAYS_INLINE std::uint32_t Apply(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (b & c) | (d & (b | c));
  }
};

// The schedule lives in a window of 16 words that each step from 16 on overwrites.
QUV_ALWAYS_INLINE std::uint32_t Expand(std::uint32_t* w, int i) {
  // Slot i & 15 still holds word i − 16, so it is read before it is replaced; for i = 16 this is
  // w[0] = rotl(w[13] ^ w[8] ^ w[2] ^ w[0], 1). The other three slots belong to words newer than i
  // − 16 and have not been overwritten yet.
  w[i & 15] = std::rotl(w[(i - 3) & 15] ^ w[(i - 8) & 15] ^ w[(i - 14) & 15] ^ w[i & 15], 1);
  return w[i & 15];
}

// Only e and b change: e becomes the new A, and b is rotated in place to become the next C. The
// caller passes the five variables shifted one place per step, so no values have to be moved
// between steps.
template <class Function>
QUV_ALWAYS_INLINE void Step(std::uint32_t a, std::uint32_t& b, std::uint32_t c, std::uint32_t d,
                            std::uint32_t& e, std::uint32_t w, std::uint32_t constant) {
  e += std::rotl(a, 5) + Function::Apply(b, c, d) + constant + w;
  b = std::rotl(b, 30);
}

// Loads the block's sixteen words big-endian, runs 80 steps in four groups of twenty, each with
// its own function and constant, and then adds the working words into state. 80 is a multiple of
// five, so after the last step the names a to e once more stand for A to E and line up with
// state[0] to state[4].
void Sha1Block(std::uint32_t* state, const std::uint8_t* block) {
  std::uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(block + 4 * i);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

  // clang-format off
  Step<Choose  >(a, b, c, d, e, w[ 0], 0x5a827999);
  // Each call moves the names one place: the e just updated is now a, and the rotated a sits where
  // c goes.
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
  // From step 16 on, each word is made as the step needs it, in order, so the 16-word window
  // always holds the last sixteen words.
  Step<Choose  >(e, a, b, c, d, Expand(w, 16), 0x5a827999);
  Step<Choose  >(d, e, a, b, c, Expand(w, 17), 0x5a827999);
  Step<Choose  >(c, d, e, a, b, Expand(w, 18), 0x5a827999);
  Step<Choose  >(b, c, d, e, a, Expand(w, 19), 0x5a827999);

  Step<Parity  >(a, b, c, d, e, Expand(w, 20), 0x6ed9eba1);
  Step<Parity  >(e, a, b, c, d, Expand(w, 21), 0x6ed9eba1);
  Step<Parity  >(d, e, a, b, c, Expand(w, 22), 0x6ed9eba1);
  Step<Parity  >(c, d, e, a, b, Expand(w, 23), 0x6ed9eba1);
  Step<Parity  >(b, c, d, e, a, Expand(w, 24), 0x6ed9eba1);
  Step<Parity  >(a, b, c, d, e, Expand(w, 25), 0x6ed9eba1);
  Step<Parity  >(e, a, b, c, d, Expand(w, 26), 0x6ed9eba1);
  Step<Parity  >(d, e, a, b, c, Expand(w, 27), 0x6ed9eba1);
  Step<Parity  >(c, d, e, a, b, Expand(w, 28), 0x6ed9eba1);
  Step<Parity  >(b, c, d, e, a, Expand(w, 29), 0x6ed9eba1);
  Step<Parity  >(a, b, c, d, e, Expand(w, 30), 0x6ed9eba1);
  Step<Parity  >(e, a, b, c, d, Expand(w, 31), 0x6ed9eba1);
  Step<Parity  >(d, e, a, b, c, Expand(w, 32), 0x6ed9eba1);
  Step<Parity  >(c, d, e, a, b, Expand(w, 33), 0x6ed9eba1);
  Step<Parity  >(b, c, d, e, a, Expand(w, 34), 0x6ed9eba1);
  Step<Parity  >(a, b, c, d, e, Expand(w, 35), 0x6ed9eba1);
  Step<Parity  >(e, a, b, c, d, Expand(w, 36), 0x6ed9eba1);
  Step<Parity  >(d, e, a, b, c, Expand(w, 37), 0x6ed9eba1);
  Step<Parity  >(c, d, e, a, b, Expand(w, 38), 0x6ed9eba1);
  Step<Parity  >(b, c, d, e, a, Expand(w, 39), 0x6ed9eba1);

  Step<Majority>(a, b, c, d, e, Expand(w, 40), 0x8f1bbcdc);
  Step<Majority>(e, a, b, c, d, Expand(w, 41), 0x8f1bbcdc);
  Step<Majority>(d, e, a, b, c, Expand(w, 42), 0x8f1bbcdc);
  Step<Majority>(c, d, e, a, b, Expand(w, 43), 0x8f1bbcdc);
  Step<Majority>(b, c, d, e, a, Expand(w, 44), 0x8f1bbcdc);
  Step<Majority>(a, b, c, d, e, Expand(w, 45), 0x8f1bbcdc);
  Step<Majority>(e, a, b, c, d, Expand(w, 46), 0x8f1bbcdc);
  Step<Majority>(d, e, a, b, c, Expand(w, 47), 0x8f1bbcdc);
  Step<Majority>(c, d, e, a, b, Expand(w, 48), 0x8f1bbcdc);
  Step<Majority>(b, c, d, e, a, Expand(w, 49), 0x8f1bbcdc);
  Step<Majority>(a, b, c, d, e, Expand(w, 50), 0x8f1bbcdc);
  Step<Majority>(e, a, b, c, d, Expand(w, 51), 0x8f1bbcdc);
  Step<Majority>(d, e, a, b, c, Expand(w, 52), 0x8f1bbcdc);
  Step<Majority>(c, d, e, a, b, Expand(w, 53), 0x8f1bbcdc);
  Step<Majority>(b, c, d, e, a, Expand(w, 54), 0x8f1bbcdc);
  Step<Majority>(a, b, c, d, e, Expand(w, 55), 0x8f1bbcdc);
  Step<Majority>(e, a, b, c, d, Expand(w, 56), 0x8f1bbcdc);
  Step<Majority>(d, e, a, b, c, Expand(w, 57), 0x8f1bbcdc);
  Step<Majority>(c, d, e, a, b, Expand(w, 58), 0x8f1bbcdc);
  Step<Majority>(b, c, d, e, a, Expand(w, 59), 0x8f1bbcdc);

  Step<Parity  >(a, b, c, d, e, Expand(w, 60), 0xca62c1d6);
  Step<Parity  >(e, a, b, c, d, Expand(w, 61), 0xca62c1d6);
  Step<Parity  >(d, e, a, b, c, Expand(w, 62), 0xca62c1d6);
  Step<Parity  >(c, d, e, a, b, Expand(w, 63), 0xca62c1d6);
  Step<Parity  >(b, c, d, e, a, Expand(w, 64), 0xca62c1d6);
  Step<Parity  >(a, b, c, d, e, Expand(w, 65), 0xca62c1d6);
  Step<Parity  >(e, a, b, c, d, Expand(w, 66), 0xca62c1d6);
  Step<Parity  >(d, e, a, b, c, Expand(w, 67), 0xca62c1d6);
  Step<Parity  >(c, d, e, a, b, Expand(w, 68), 0xca62c1d6);
  Step<Parity  >(b, c, d, e, a, Expand(w, 69), 0xca62c1d6);
  Step<Parity  >(a, b, c, d, e, Expand(w, 70), 0xca62c1d6);
  Step<Parity  >(e, a, b, c, d, Expand(w, 71), 0xca62c1d6);
  Step<Parity  >(d, e, a, b, c, Expand(w, 72), 0xca62c1d6);
  Step<Parity  >(c, d, e, a, b, Expand(w, 73), 0xca62c1d6);
  Step<Parity  >(b, c, d, e, a, Expand(w, 74), 0xca62c1d6);
  Step<Parity  >(a, b, c, d, e, Expand(w, 75), 0xca62c1d6);
  Step<Parity  >(e, a, b, c, d, Expand(w, 76), 0xca62c1d6);
  Step<Parity  >(d, e, a, b, c, Expand(w, 77), 0xca62c1d6);
  Step<Parity  >(c, d, e, a, b, Expand(w, 78), 0xca62c1d6);
  Step<Parity  >(b, c, d, e, a, Expand(w, 79), 0xca62c1d6);
  // clang-format on

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

void Sha1BlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
  // Compresses count blocks laid kBlockBytes apart, one after another into the same state; a count
  // of 0 leaves state unchanged.
  for (std::size_t i = 0; i < count; ++i) Sha1Block(state, blocks + i * kBlockBytes);
}

namespace {

// Listed best first. The x86 entry exists only in x86-64 builds and needs all three features; the
// portable entry has no test and ends the list.
constexpr CompressPath kSha1Paths[] = {
#if defined(__x86_64__)
    {"x86-sha", Sha1BlocksX86,
     [](const CpuFeatures& cpu) { return cpu.sha && cpu.ssse3 && cpu.sse41; }},
#endif
    {"portable", Sha1BlocksPortable, nullptr},
};

}  // namespace

std::span<const CompressPath> Sha1Paths() {
  return kSha1Paths;
}

const CompressPath& Sha1Path() {
  // A function-local static, so the choice is made on the first call and every later call returns
  // the same entry.
  static const CompressPath& chosen = ChooseCodePath<CompressBlocks>(kSha1Paths);
  return chosen;
}

void Sha1Init(Sha1Context& context) {
  MdInit(context, kSha1Start);
}

void Sha1UpdateWith(CompressBlocks compress, Sha1Context& context, const std::uint8_t* data,
                    std::uint32_t length) {
  // Behaves like Sha1Update but with the caller's compression, so each path can be run and
  // compared.
  MdUpdate(context, data, length, compress);
}

void Sha1FinalWith(CompressBlocks compress, Sha1Context& context, std::uint8_t* digest) {
  MdFinal<WordOrder::kBigEndian>(context, digest, compress);
}

void Sha1Update(Sha1Context& context, const std::uint8_t* data, std::uint32_t length) {
  MdUpdate(context, data, length, Sha1Path().function);
}

void Sha1Final(Sha1Context& context, std::uint8_t* digest) {
  MdFinal<WordOrder::kBigEndian>(context, digest, Sha1Path().function);
}

void Sha1Transform(Sha1Context& context, const std::uint8_t* block) {
  // Compresses exactly one block straight into context.state, without going through MdUpdate.
  Sha1Path().function(context.state, block, 1);
}

void Sha1String(const void* text1, void* text2, std::int32_t number) {
  // Builds the digest text with Init, Update and Final on the input that ReadStringInput gives,
  // and then copies it into text2.
  char text[kDigestTextBytes];
  DigestTextOf<Sha1Context, Sha1Init, Sha1Update, Sha1Final, kSha1DigestBytes>(
      ReadStringInput(text1, number), text);
  WriteText(text2, text);
}

}  // namespace quvsum
