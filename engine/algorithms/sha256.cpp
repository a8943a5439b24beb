/*
 * Computes SHA-256 of byte streams in the same way as the SHA-1 code: a portable compression runs
 * the 64 rounds of one block, and a table pairs it with the x86 SHA-extension compression.
 * Sha256Path chooses one entry once per process. Init, Update and Final hand that entry's
 * function, or a caller's with the With variants, to MdInit, MdUpdate and MdFinal, with the digest
 * words in big-endian order. Sha256String hashes its input and writes the digest as text.
 */
#include "sha256.h"

#include <bit>

#include "digest_text.h"
#include "string_input.h"

namespace quvsum {
namespace {

constexpr std::uint32_t kSha256Start[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                           0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Mixes A in each round (BigSigma0) and E (BigSigma1), using rotations only.
QUV_ALWAYS_INLINE std::uint32_t BigSigma0(std::uint32_t x) {
  return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22);
}
QUV_ALWAYS_INLINE std::uint32_t BigSigma1(std::uint32_t x) {
  return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25);
}
// Used only in the message schedule. The last term of both small functions is a right shift rather
// than a rotation, so the low bits it pushes out do not wrap around to the top.
QUV_ALWAYS_INLINE std::uint32_t SmallSigma0(std::uint32_t x) {
  return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3);
}
QUV_ALWAYS_INLINE std::uint32_t SmallSigma1(std::uint32_t x) {
  return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10);
}

// Each schedule word is computed when the round that needs it comes.
QUV_ALWAYS_INLINE std::uint32_t Expand(std::uint32_t* w, int i) {
  // Unlike the SHA-1 window, all 64 words are kept. For i = 16 this reads w[14], w[9], w[1] and
  // w[0], all set earlier because the rounds run in order.
  w[i] = SmallSigma1(w[i - 2]) + w[i - 7] + SmallSigma0(w[i - 15]) + w[i - 16];
  return w[i];
}

// Only d and h are written: d += t1 becomes the new E, and h = t1 + t2 becomes the new A. The next
// call shifts all eight names one place, so no values are moved between rounds.
QUV_ALWAYS_INLINE void Round(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t& d,
                             std::uint32_t e, std::uint32_t f, std::uint32_t g, std::uint32_t& h,
                             std::uint32_t w, std::uint32_t constant) {
  // The third term takes f where e's bit is 1 and g where it is 0; in t2 the term is 1 where at
  // least two of a, b and c are 1.
  const std::uint32_t t1 = h + BigSigma1(e) + (g ^ (e & (f ^ g))) + constant + w;
  const std::uint32_t t2 = BigSigma0(a) + ((a & b) | (c & (a | b)));
  d += t1;
  h = t1 + t2;
}

// Loads sixteen big-endian words and runs 64 rounds, each with its own constant, then adds the
// working words into state. 64 is a multiple of eight, so after the last round a to h again line
// up with state[0] to state[7].
void Sha256Block(std::uint32_t* state, const std::uint8_t* block) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(block + 4 * i);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];

  // clang-format off
  Round(a, b, c, d, e, f, g, h, w[ 0], 0x428a2f98);
  // Names shift one place per round: the h just set to the new A is passed as a.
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

  // From round 16 on, each schedule word is computed just before the round that uses it.
  Round(a, b, c, d, e, f, g, h, Expand(w, 16), 0xe49b69c1);
  Round(h, a, b, c, d, e, f, g, Expand(w, 17), 0xefbe4786);
  Round(g, h, a, b, c, d, e, f, Expand(w, 18), 0x0fc19dc6);
  Round(f, g, h, a, b, c, d, e, Expand(w, 19), 0x240ca1cc);
  Round(e, f, g, h, a, b, c, d, Expand(w, 20), 0x2de92c6f);
  Round(d, e, f, g, h, a, b, c, Expand(w, 21), 0x4a7484aa);
  Round(c, d, e, f, g, h, a, b, Expand(w, 22), 0x5cb0a9dc);
  Round(b, c, d, e, f, g, h, a, Expand(w, 23), 0x76f988da);
  Round(a, b, c, d, e, f, g, h, Expand(w, 24), 0x983e5152);
  Round(h, a, b, c, d, e, f, g, Expand(w, 25), 0xa831c66d);
  Round(g, h, a, b, c, d, e, f, Expand(w, 26), 0xb00327c8);
  Round(f, g, h, a, b, c, d, e, Expand(w, 27), 0xbf597fc7);
  Round(e, f, g, h, a, b, c, d, Expand(w, 28), 0xc6e00bf3);
  Round(d, e, f, g, h, a, b, c, Expand(w, 29), 0xd5a79147);
  Round(c, d, e, f, g, h, a, b, Expand(w, 30), 0x06ca6351);
  Round(b, c, d, e, f, g, h, a, Expand(w, 31), 0x14292967);

  Round(a, b, c, d, e, f, g, h, Expand(w, 32), 0x27b70a85);
  Round(h, a, b, c, d, e, f, g, Expand(w, 33), 0x2e1b2138);
  Round(g, h, a, b, c, d, e, f, Expand(w, 34), 0x4d2c6dfc);
  Round(f, g, h, a, b, c, d, e, Expand(w, 35), 0x53380d13);
  Round(e, f, g, h, a, b, c, d, Expand(w, 36), 0x650a7354);
  Round(d, e, f, g, h, a, b, c, Expand(w, 37), 0x766a0abb);
  Round(c, d, e, f, g, h, a, b, Expand(w, 38), 0x81c2c92e);
  Round(b, c, d, e, f, g, h, a, Expand(w, 39), 0x92722c85);
  Round(a, b, c, d, e, f, g, h, Expand(w, 40), 0xa2bfe8a1);
  Round(h, a, b, c, d, e, f, g, Expand(w, 41), 0xa81a664b);
  Round(g, h, a, b, c, d, e, f, Expand(w, 42), 0xc24b8b70);
  Round(f, g, h, a, b, c, d, e, Expand(w, 43), 0xc76c51a3);
  Round(e, f, g, h, a, b, c, d, Expand(w, 44), 0xd192e819);
  Round(d, e, f, g, h, a, b, c, Expand(w, 45), 0xd6990624);
  Round(c, d, e, f, g, h, a, b, Expand(w, 46), 0xf40e3585);
  Round(b, c, d, e, f, g, h, a, Expand(w, 47), 0x106aa070);

  Round(a, b, c, d, e, f, g, h, Expand(w, 48), 0x19a4c116);
  Round(h, a, b, c, d, e, f, g, Expand(w, 49), 0x1e376c08);
  Round(g, h, a, b, c, d, e, f, Expand(w, 50), 0x2748774c);
  Round(f, g, h, a, b, c, d, e, Expand(w, 51), 0x34b0bcb5);
  Round(e, f, g, h, a, b, c, d, Expand(w, 52), 0x391c0cb3);
  Round(d, e, f, g, h, a, b, c, Expand(w, 53), 0x4ed8aa4a);
  Round(c, d, e, f, g, h, a, b, Expand(w, 54), 0x5b9cca4f);
  Round(b, c, d, e, f, g, h, a, Expand(w, 55), 0x682e6ff3);
  Round(a, b, c, d, e, f, g, h, Expand(w, 56), 0x748f82ee);
  Round(h, a, b, c, d, e, f, g, Expand(w, 57), 0x78a5636f);
  Round(g, h, a, b, c, d, e, f, Expand(w, 58), 0x84c87814);
  Round(f, g, h, a, b, c, d, e, Expand(w, 59), 0x8cc70208);
  Round(e, f, g, h, a, b, c, d, Expand(w, 60), 0x90befffa);
  Round(d, e, f, g, h, a, b, c, Expand(w, 61), 0xa4506ceb);
  Round(c, d, e, f, g, h, a, b, Expand(w, 62), 0xbef9a3f7);
  Round(b, c, d, e, f, g, h, a, Expand(w, 63), 0xc67178f2);
  // clang-format on

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace

// Compresses count blocks, kBlockBytes apart, into the same state in order; a count of 0 changes
// nothing.
void Sha256BlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) Sha256Block(state, blocks + i * kBlockBytes);
}

namespace {

// Best first: the x86 entry is built only for x86-64 and needs SHA, SSSE3 and SSE4.1; the portable
// entry, with no test, comes last.
constexpr CompressPath kSha256Paths[] = {
#if defined(__x86_64__)
    {"x86-sha", Sha256BlocksX86,
     [](const CpuFeatures& cpu) { return cpu.sha && cpu.ssse3 && cpu.sse41; }},
#endif
    {"portable", Sha256BlocksPortable, nullptr},
};

}  // namespace

std::span<const CompressPath> Sha256Paths() {
  return kSha256Paths;
}

const CompressPath& Sha256Path() {
  // The static is set on the first call only, so the path is chosen once and the same entry is
  // returned from then on.
  static const CompressPath& chosen = ChooseCodePath<CompressBlocks>(kSha256Paths);
  return chosen;
}

void Sha256Init(Sha256Context& context) {
  MdInit(context, kSha256Start);
}

void Sha256UpdateWith(CompressBlocks compress, Sha256Context& context, const std::uint8_t* data,
                      std::uint32_t length) {
  // Like Sha256Update, but with a given compression, so that tests can run each path.
  MdUpdate(context, data, length, compress);
}

void Sha256FinalWith(CompressBlocks compress, Sha256Context& context, std::uint8_t* digest) {
  MdFinal<WordOrder::kBigEndian>(context, digest, compress);
}

void Sha256Update(Sha256Context& context, const std::uint8_t* data, std::uint32_t length) {
  MdUpdate(context, data, length, Sha256Path().function);
}

void Sha256Final(Sha256Context& context, std::uint8_t* digest) {
  MdFinal<WordOrder::kBigEndian>(context, digest, Sha256Path().function);
}

void Sha256Transform(Sha256Context& context, const std::uint8_t* block) {
  // Runs the chosen compression on exactly one block into context.state, bypassing MdUpdate.
  Sha256Path().function(context.state, block, 1);
}

void Sha256String(const void* text1, void* text2, std::int32_t number) {
  // Builds the text through Init, Update and Final on the input that ReadStringInput yields, and
  // then hands it to WriteText for text2.
  char text[kDigestTextBytes];
  DigestTextOf<Sha256Context, Sha256Init, Sha256Update, Sha256Final, kSha256DigestBytes>(
      ReadStringInput(text1, number), text);
  WriteText(text2, text);
}

}  // namespace quvsum
