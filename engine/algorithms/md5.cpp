/*
 * Compresses 64-byte blocks with the MD5 steps and wraps them in the shared buffering and padding
 * of md_hash.h, plus text entry points. Md5BlocksPortable runs Md5Block once per block. Md5Path
 * picks one compression from kMd5Paths per process, and Md5Update, Md5Final and Md5Transform go
 * through it, while the *With variants take the compression from the caller. Md5Init must run
 * first to load the start words and clear the counters. Md5String and Md532String hash the input
 * given by ReadStringInput and write its digest text, either whole or as the first eight
 * characters.
 */
#include "md5.h"

#include <bit>
#include <cstring>

#include "digest_text.h"
#include "string_input.h"

namespace quvsum {
namespace {

// The four chaining words every context starts from; MdInit copies them into state.
constexpr std::uint32_t kMd5Start[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

// The round functions, each added to a + x + constant, a sum that does not wait for b (the
// step just before): what a step waits for is then the function's operations on b, the add,
// the rotation and the add of b. G = (b & d) | (c & ~d) goes in as two adds (its halves share
// no bit), c & ~d before b is known and b & d after: one operation on b instead of three.
struct F {
  // Selects bit by bit: where b has a 1, d ^ (c ^ d) gives c, and where it has a 0 the result is
  // d. c ^ d is ready before b, leaving two operations that wait on b.
  static QUV_ALWAYS_INLINE std::uint32_t AddTo(std::uint32_t sum, std::uint32_t b, std::uint32_t c,
                                               std::uint32_t d) {
    return sum + (d ^ (b & (c ^ d)));
  }
};
struct G {
  static QUV_ALWAYS_INLINE std::uint32_t AddTo(std::uint32_t sum, std::uint32_t b, std::uint32_t c,
                                               std::uint32_t d) {
    // The two halves never share a set bit, so adding them equals or-ing them. For example, d =
    // 0b01, b = 0b11 and c = 0b10 give 0b01 + 0b10 = 0b11.
    return sum + (c & ~d) + (b & d);
  }
};
struct H {
  static QUV_ALWAYS_INLINE std::uint32_t AddTo(std::uint32_t sum, std::uint32_t b, std::uint32_t c,
                                               std::uint32_t d) {
    // The parity of b, c and d. c ^ d is formed first, so only one xor waits on b.
    return sum + ((c ^ d) ^ b);
  }
};
struct I {
  static QUV_ALWAYS_INLINE std::uint32_t AddTo(std::uint32_t sum, std::uint32_t b, std::uint32_t c,
                                               std::uint32_t d) {
    // ~d does not depend on b, so only the or and the xor after it wait for b.
    return sum + (c ^ (b | ~d));
  }
};

// Replaces a with b plus the rotated sum, all modulo 2^32; b, c and d are only read. The caller
// rotates the names so the new a sits in the b position of the next step.
template <class Function>
QUV_ALWAYS_INLINE void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                            std::uint32_t x, std::uint32_t constant, int rotation) {
  a = b + std::rotl(Function::AddTo(a + x + constant, b, c, d), rotation);
}

// Reads block as 16 little-endian words, byte by byte, so it needs no alignment. state must hold
// four words and is updated in place.
void Md5Block(std::uint32_t* state, const std::uint8_t* block) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLittleEndian(block + 4 * i);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // clang-format off
  Step<F>(a, b, c, d, x[ 0], 0xd76aa478,  7);
  // Each step passes the four names rotated one place right, so the word just written becomes the
  // next step's b. The pattern repeats every four steps.
  Step<F>(d, a, b, c, x[ 1], 0xe8c7b756, 12);
  Step<F>(c, d, a, b, x[ 2], 0x242070db, 17);
  Step<F>(b, c, d, a, x[ 3], 0xc1bdceee, 22);
  Step<F>(a, b, c, d, x[ 4], 0xf57c0faf,  7);
  Step<F>(d, a, b, c, x[ 5], 0x4787c62a, 12);
  Step<F>(c, d, a, b, x[ 6], 0xa8304613, 17);
  Step<F>(b, c, d, a, x[ 7], 0xfd469501, 22);
  Step<F>(a, b, c, d, x[ 8], 0x698098d8,  7);
  Step<F>(d, a, b, c, x[ 9], 0x8b44f7af, 12);
  Step<F>(c, d, a, b, x[10], 0xffff5bb1, 17);
  Step<F>(b, c, d, a, x[11], 0x895cd7be, 22);
  Step<F>(a, b, c, d, x[12], 0x6b901122,  7);
  Step<F>(d, a, b, c, x[13], 0xfd987193, 12);
  Step<F>(c, d, a, b, x[14], 0xa679438e, 17);
  Step<F>(b, c, d, a, x[15], 0x49b40821, 22);

  // Word indices here run 1, 6, 11, 0, 5, and so on: each is the previous plus 5, modulo 16.
  Step<G>(a, b, c, d, x[ 1], 0xf61e2562,  5);
  Step<G>(d, a, b, c, x[ 6], 0xc040b340,  9);
  Step<G>(c, d, a, b, x[11], 0x265e5a51, 14);
  Step<G>(b, c, d, a, x[ 0], 0xe9b6c7aa, 20);
  Step<G>(a, b, c, d, x[ 5], 0xd62f105d,  5);
  Step<G>(d, a, b, c, x[10], 0x02441453,  9);
  Step<G>(c, d, a, b, x[15], 0xd8a1e681, 14);
  Step<G>(b, c, d, a, x[ 4], 0xe7d3fbc8, 20);
  Step<G>(a, b, c, d, x[ 9], 0x21e1cde6,  5);
  Step<G>(d, a, b, c, x[14], 0xc33707d6,  9);
  Step<G>(c, d, a, b, x[ 3], 0xf4d50d87, 14);
  Step<G>(b, c, d, a, x[ 8], 0x455a14ed, 20);
  Step<G>(a, b, c, d, x[13], 0xa9e3e905,  5);
  Step<G>(d, a, b, c, x[ 2], 0xfcefa3f8,  9);
  Step<G>(c, d, a, b, x[ 7], 0x676f02d9, 14);
  Step<G>(b, c, d, a, x[12], 0x8d2a4c8a, 20);

  // Indices start at 5 and step by 3 modulo 16: 5, 8, 11, 14, 1, and so on.
  Step<H>(a, b, c, d, x[ 5], 0xfffa3942,  4);
  Step<H>(d, a, b, c, x[ 8], 0x8771f681, 11);
  Step<H>(c, d, a, b, x[11], 0x6d9d6122, 16);
  Step<H>(b, c, d, a, x[14], 0xfde5380c, 23);
  Step<H>(a, b, c, d, x[ 1], 0xa4beea44,  4);
  Step<H>(d, a, b, c, x[ 4], 0x4bdecfa9, 11);
  Step<H>(c, d, a, b, x[ 7], 0xf6bb4b60, 16);
  Step<H>(b, c, d, a, x[10], 0xbebfbc70, 23);
  Step<H>(a, b, c, d, x[13], 0x289b7ec6,  4);
  Step<H>(d, a, b, c, x[ 0], 0xeaa127fa, 11);
  Step<H>(c, d, a, b, x[ 3], 0xd4ef3085, 16);
  Step<H>(b, c, d, a, x[ 6], 0x04881d05, 23);
  Step<H>(a, b, c, d, x[ 9], 0xd9d4d039,  4);
  Step<H>(d, a, b, c, x[12], 0xe6db99e5, 11);
  Step<H>(c, d, a, b, x[15], 0x1fa27cf8, 16);
  Step<H>(b, c, d, a, x[ 2], 0xc4ac5665, 23);

  // Indices start at 0 and step by 7 modulo 16: 0, 7, 14, 5, 12, and so on.
  Step<I>(a, b, c, d, x[ 0], 0xf4292244,  6);
  Step<I>(d, a, b, c, x[ 7], 0x432aff97, 10);
  Step<I>(c, d, a, b, x[14], 0xab9423a7, 15);
  Step<I>(b, c, d, a, x[ 5], 0xfc93a039, 21);
  Step<I>(a, b, c, d, x[12], 0x655b59c3,  6);
  Step<I>(d, a, b, c, x[ 3], 0x8f0ccc92, 10);
  Step<I>(c, d, a, b, x[10], 0xffeff47d, 15);
  Step<I>(b, c, d, a, x[ 1], 0x85845dd1, 21);
  Step<I>(a, b, c, d, x[ 8], 0x6fa87e4f,  6);
  Step<I>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
  Step<I>(c, d, a, b, x[ 6], 0xa3014314, 15);
  Step<I>(b, c, d, a, x[13], 0x4e0811a1, 21);
  Step<I>(a, b, c, d, x[ 4], 0xf7537e82,  6);
  Step<I>(d, a, b, c, x[11], 0xbd3af235, 10);
  Step<I>(c, d, a, b, x[ 2], 0x2ad7d2bb, 15);
  Step<I>(b, c, d, a, x[ 9], 0xeb86d391, 21);
  // clang-format on

  state[0] += a;
  // Together with state[0], adds the working values back modulo 2^32. Because 64 steps is a
  // multiple of four, a through d are back under their own names.
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

// blocks must hold count * 64 bytes; a count of 0 leaves state unchanged.
void Md5BlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) Md5Block(state, blocks + i * kBlockBytes);
}

namespace {

// Only the portable entry, which has no CPU feature test. ChooseCodePath picks from this table.
constexpr CompressPath kMd5Paths[] = {
    {"portable", Md5BlocksPortable, nullptr},
};

}  // namespace

std::span<const CompressPath> Md5Paths() {
  return kMd5Paths;
}

const CompressPath& Md5Path() {
  // The function-local static is initialised once, on the first call, even when first calls run
  // concurrently. Every later call returns the same entry.
  static const CompressPath& chosen = ChooseCodePath<CompressBlocks>(kMd5Paths);
  return chosen;
}

void Md5Init(Md5Context& context) {
  MdInit(context, kMd5Start);
}

void Md5UpdateWith(CompressBlocks compress, Md5Context& context, const std::uint8_t* data,
                   std::uint32_t length) {
  MdUpdate(context, data, length, compress);
}

// In little-endian order the bit length goes in low word first, and each of the four state words
// is written least significant byte first, 16 bytes in all.
void Md5FinalWith(CompressBlocks compress, Md5Context& context, std::uint8_t* digest) {
  MdFinal<WordOrder::kLittleEndian>(context, digest, compress);
}

// length is 32-bit, but countLow and countHigh accumulate across calls, so a longer message can be
// fed in as several calls.
void Md5Update(Md5Context& context, const std::uint8_t* data, std::uint32_t length) {
  MdUpdate(context, data, length, Md5Path().function);
}

void Md5Final(Md5Context& context, std::uint8_t* digest) {
  MdFinal<WordOrder::kLittleEndian>(context, digest, Md5Path().function);
}

// Compresses one 64-byte block into state without touching the counters or the pending bytes, so
// the length that Md5Final appends does not include this block.
void Md5Transform(Md5Context& context, const std::uint8_t* block) {
  Md5Path().function(context.state, block, 1);
}

namespace {

void Md5Text(const void* text1, std::int32_t number, char* text) {
  DigestTextOf<Md5Context, Md5Init, Md5Update, Md5Final, kMd5DigestBytes>(
      ReadStringInput(text1, number), text);
}

}  // namespace

// text is sized kDigestTextBytes for the digest text that Md5Text fills, and WriteText then copies
// it to text2.
void Md5String(const void* text1, void* text2, std::int32_t number) {
  char text[kDigestTextBytes];
  Md5Text(text1, number, text);
  WriteText(text2, text);
}

// 10 is the number of bytes cleared: 8 digits followed by 2 zero bytes.
void Md532String(const void* text1, void* text2, std::int32_t number) {
  char text[kDigestTextBytes];
  Md5Text(text1, number, text);
  WriteMd532Text(text, text2, 10);
}

// A null out writes nothing. Otherwise the first zeros bytes are cleared and the first 8 are then
// overwritten with md5Text's first 8 characters, with no terminator copied, so md5Text must hold
// at least 8 characters.
void WriteMd532Text(const char* md5Text, void* out, std::size_t zeros) {
  if (out == nullptr) return;
  std::memset(out, 0, zeros);
  std::memcpy(out, md5Text, 8);
}

}  // namespace quvsum
