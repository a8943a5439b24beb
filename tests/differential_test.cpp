// The engine against independent implementations: OpenSSL's digests, zlib's sums and a
// plain QUV32 byte loop, on random inputs; and every running operation fed in random
// pieces against one call.

#include <openssl/evp.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "algorithms/checksum32.h"
#include "engine_loader.h"
#include "algorithms/hex_text.h"
#include "algorithms/md5.h"
#include "algorithms/sha1.h"
#include "algorithms/sha256.h"
#include "test_files.h"

namespace quvtest {
namespace {

std::string OpenSslDigest(const EVP_MD* type, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A one-shot digest sets length to the algorithm's size: 16 bytes for MD5, 20 for SHA-1 and 32
  // for SHA-256.
  EVP_Digest(data.data(), data.size(), digest, &length, type, nullptr);
  return ToHex(digest, length);
}

std::string Hex32(std::uint32_t value) {
  char text[9];
  // The output is eight lowercase hex digits padded with zeros, plus the terminating zero; for
  // example 0x1a gives "0000001a".
  std::snprintf(text, sizeof(text), "%08x", value);
  return text;
}

// QUV32 written the plain way, as the definition reads.
std::uint32_t Quv32ByteLoop(const std::string& data) {
  // These are four running sums, each taken modulo 256. Each one adds the previous sum, and c3 is
  // packed in the high byte. For example, "a" (0x61) sets every sum to 0x61, giving 0x61616161.
  unsigned c0 = 0, c1 = 0, c2 = 0, c3 = 0;
  for (unsigned char x : data) {
    c0 = (c0 + x) % 256;
    c1 = (c1 + c0) % 256;
    c2 = (c2 + c1) % 256;
    c3 = (c3 + c2) % 256;
  }
  return c3 << 24 | c2 << 16 | c1 << 8 | c0;
}

std::string Reference(const std::string& command, const std::string& data) {
  const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
  const auto length = static_cast<uInt>(data.size());
  // zlib's starting values are 0 for CRC-32 and 1 for Adler-32.
  if (command == "crc32string") return Hex32(static_cast<std::uint32_t>(crc32(0, bytes, length)));
  if (command == "adler32string") {
    return Hex32(static_cast<std::uint32_t>(adler32(1, bytes, length)));
  }
  if (command == "quv32string") return Hex32(Quv32ByteLoop(data));
  if (command == "md5string") return OpenSslDigest(EVP_md5(), data);
  // The 32-bit MD5 form is the first eight hex digits of the MD5 digest.
  if (command == "md532string") return OpenSslDigest(EVP_md5(), data).substr(0, 8);
  if (command == "sha1string") return OpenSslDigest(EVP_sha1(), data);
  if (command == "sha256string") return OpenSslDigest(EVP_sha256(), data);
  ADD_FAILURE() << "no reference for " << command;
  return {};
}

TEST(Differential, StringCommandsAgreeWithIndependentImplementations) {
  // A fixed seed makes every run use the same inputs.
  std::mt19937_64 random(20261213);
  // The lengths sit on both sides of the 64-byte block edges, where padding changes. 55 bytes
  // still fit the padding in one block, while 56 need a second block.
  std::vector<std::size_t> lengths = {0,   1,   55,  56,   63,   64,   65,    119,
                                      120, 127, 128, 4095, 4096, 4097, 65536, 1 << 20};
  for (int i = 0; i < 150; ++i) lengths.push_back(random() % 9000);
  const Engine& engine = TheEngine();
  for (std::size_t length : lengths) {
    const std::string data = RandomBytes(length, random());
    for (const AlgorithmCommands& algorithm : kAlgorithms) {
      SCOPED_TRACE(std::string(algorithm.name) + " of " + std::to_string(length) + " bytes");
      // ASSERT stops at the first mismatch, and the trace names the algorithm and the length.
      ASSERT_EQ(engine.StringSum(algorithm.stringCommand, data),
                Reference(algorithm.stringCommand, data));
    }
  }
}

// Each running operation as one function of a byte run: init, any number of updates, text.
struct Runner {
  const char* name;
  std::function<std::string(const std::vector<std::string_view>&)> run;
};

template <class Context, std::size_t DigestBytes>
Runner DigestRunner(const char* name, void (*init)(Context&),
                    void (*update)(Context&, const std::uint8_t*, std::uint32_t),
                    void (*final)(Context&, std::uint8_t*)) {
  // The context is fresh on each run. Pieces are fed in order, and the digest size comes from the
  // template argument.
  return {name, [=](const std::vector<std::string_view>& pieces) {
            Context context;
            init(context);
            for (std::string_view piece : pieces) {
              update(context, reinterpret_cast<const std::uint8_t*>(piece.data()),
                     static_cast<std::uint32_t>(piece.size()));
            }
            std::uint8_t digest[DigestBytes];
            final(context, digest);
            return ToHex(digest, DigestBytes);
          }};
}

Runner SumRunner(const char* name, std::uint32_t start,
                 std::uint32_t (*update)(std::uint32_t, const std::uint8_t*, std::uint32_t)) {
  // The value starts from the algorithm's start value, and each piece's update continues from the
  // previous result.
  return {name, [=](const std::vector<std::string_view>& pieces) {
            std::uint32_t value = start;
            for (std::string_view piece : pieces) {
              value = update(value, reinterpret_cast<const std::uint8_t*>(piece.data()),
                             static_cast<std::uint32_t>(piece.size()));
            }
            return Hex32(value);
          }};
}

const Runner& RunnerAt(std::size_t i) {
  using namespace quvsum;
  static const Runner runners[] = {
      SumRunner("CRC-32", kCrc32Start, Crc32Update),
      SumRunner("Adler-32", kAdler32Start, Adler32Update),
      SumRunner("QUV32", kQuv32Start, Quv32Update),
      DigestRunner<Md5Context, kMd5DigestBytes>("MD5", Md5Init, Md5Update, Md5Final),
      DigestRunner<Sha1Context, kSha1DigestBytes>("SHA-1", Sha1Init, Sha1Update, Sha1Final),
      DigestRunner<Sha256Context, kSha256DigestBytes>("SHA-256", Sha256Init, Sha256Update,
                                                      Sha256Final),
  };
  return runners[i];
}
// This count must match the number of entries in the runners array.
constexpr std::size_t kRunnerCount = 6;

// Pieces of random lengths (zero-length ones among them) at misaligned addresses give the
// same value as one call.
TEST(Differential, PiecesOfAnySizeGiveTheSameValueAsOneCall) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 60; ++round) {
    const std::size_t length = random() % 5000;
    // Starting up to seven bytes into the buffer puts the data at misaligned addresses.
    const std::size_t offset = random() % 8;
    const std::string storage = RandomBytes(length + offset, random());
    const std::string_view data = std::string_view(storage).substr(offset);
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < length;) {
      const std::size_t size =
          std::min<std::size_t>(length - at, random() % 3 == 0 ? 0 : random() % 200);
      pieces.push_back(data.substr(at, size));
      at += size;
    }
    for (std::size_t i = 0; i < kRunnerCount; ++i) {
      SCOPED_TRACE(std::string(RunnerAt(i).name) + ", round " + std::to_string(round));
      // Each runner is compared with one call over the whole run. With a length of 0 there are no
      // pieces at all, and an empty run is compared with one empty piece.
      ASSERT_EQ(RunnerAt(i).run(pieces), RunnerAt(i).run({data}));
    }
  }
}

TEST(Differential, PiecesThatStraddleBlockBoundaries) {
  // 1, 63, 0, 64 and 65 bytes, then the rest: every branch of the block buffering.
  const std::string storage = RandomBytes(1000, 99);
  const std::string_view data(storage);
  // The last piece begins at 193 and holds the remaining 807 bytes.
  const std::vector<std::string_view> pieces = {data.substr(0, 1),    data.substr(1, 63),
                                                data.substr(64, 0),   data.substr(64, 64),
                                                data.substr(128, 65), data.substr(193)};
  for (std::size_t i = 0; i < kRunnerCount; ++i) {
    SCOPED_TRACE(RunnerAt(i).name);
    EXPECT_EQ(RunnerAt(i).run(pieces), RunnerAt(i).run({data}));
  }
}

TEST(Differential, ContextServesAgainAfterANewInit) {
  quvsum::Sha256Context context;
  std::uint8_t first[32], second[32];
  quvsum::Sha256Init(context);
  quvsum::Sha256Update(context, reinterpret_cast<const std::uint8_t*>("garbage"), 7);
  quvsum::Sha256Final(context, first);
  // A new Init must clear everything the first message left, or the result would differ from the
  // standard SHA-256 of "abc".
  quvsum::Sha256Init(context);
  quvsum::Sha256Update(context, reinterpret_cast<const std::uint8_t*>("abc"), 3);
  quvsum::Sha256Final(context, second);
  EXPECT_EQ(ToHex(second, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Differential, NullDataGivesTheFixedValues) {
  for (std::uint32_t value : {0u, 1u, 0xDEADBEEFu}) {
    for (std::uint32_t length : {0u, 1u, 100u}) {
      // Null data gives the fixed values whatever the start value or length: 0 for CRC-32, and 1
      // for Adler-32 and QUV32.
      EXPECT_EQ(quvsum::Crc32Update(value, nullptr, length), 0u);
      EXPECT_EQ(quvsum::Adler32Update(value, nullptr, length), 1u);
      EXPECT_EQ(quvsum::Quv32Update(value, nullptr, length), 1u);
    }
  }
  const std::uint8_t byte = 'x';
  // A zero length with real data returns the given value unchanged.
  EXPECT_EQ(quvsum::Quv32Update(0x12345678, &byte, 0), 0x12345678u);
  EXPECT_EQ(quvsum::Crc32Update(0x12345678, &byte, 0), 0x12345678u);
  EXPECT_EQ(quvsum::Adler32Update(0x12345678, &byte, 0), 0x12345678u);
}

}  // namespace
}  // namespace quvtest
