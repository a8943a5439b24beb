// Differential fuzzer of the algorithms' code paths: every path this CPU runs, in one call
// and in pieces, against the portable path in one call. Built with libFuzzer under clang
// (QUVCHECKSUM_BUILD_FUZZERS), and with replay_main.cpp as a plain program that runs the saved
// corpus in CTest.
//
// Input: 4 bytes of start value for the running sums (little-endian), 1 byte of misalignment,
// 1 byte that sets how long the pieces get, 2 bytes seeding the split; the rest is the message.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "algorithms/checksum32.h"
#include "algorithms/md5.h"
#include "algorithms/sha1.h"
#include "algorithms/sha256.h"

namespace {

using quvsum::CompressBlocks;
using quvsum::CompressPath;
using quvsum::RunningValuePath;

struct Piece {
  const std::uint8_t* data;
  std::uint32_t length;
};

[[noreturn]] void Mismatch(const char* algorithm, const char* path, const char* how,
                           std::size_t length) {
  std::fprintf(stderr, "%s, path %s, %zu bytes: %s\n", algorithm, path, length, how);
  std::abort();
}

std::uint32_t SumOf(const RunningValuePath& path, std::uint32_t start,
                    std::span<const Piece> pieces) {
  std::uint32_t value = start;
  for (const Piece& piece : pieces) value = path.function(value, piece.data, piece.length);
  return value;
}

// `chains`: whether pieces must give what one call gives from this start. Adler-32 does only
// from values its sums can take: zlib reduces other values in ways of its own (a call with no
// bytes already changes them), and its paths need only agree with zlib call for call.
void CheckSums(const char* algorithm, std::span<const RunningValuePath> paths, std::uint32_t start,
               bool chains, std::span<const Piece> pieces, Piece whole) {
  const RunningValuePath& portable = paths.back();
  const std::uint32_t expected = SumOf(portable, start, {&whole, 1});
  const std::uint32_t expectedInPieces = SumOf(portable, start, pieces);
  if (chains && expectedInPieces != expected) {
    Mismatch(algorithm, portable.name, "pieces differ from one call", whole.length);
  }
  for (const RunningValuePath& path : paths) {
    if (!path.Runs(quvsum::HostCpu())) continue;
    if (SumOf(path, start, {&whole, 1}) != expected) {
      Mismatch(algorithm, path.name, "one call differs from the portable path", whole.length);
    }
    if (SumOf(path, start, pieces) != expectedInPieces) {
      Mismatch(algorithm, path.name, "pieces differ from the portable path", whole.length);
    }
  }
}

template <class Context, std::size_t DigestBytes>
void CheckDigest(const char* algorithm, std::span<const CompressPath> paths, void (*init)(Context&),
                 void (*update)(CompressBlocks, Context&, const std::uint8_t*, std::uint32_t),
                 void (*final)(CompressBlocks, Context&, std::uint8_t*),
                 std::span<const Piece> pieces, Piece whole) {
  const auto digestOf = [&](CompressBlocks blocks, std::span<const Piece> run,
                            std::uint8_t* digest) {
    Context context;
    init(context);
    for (const Piece& piece : run) update(blocks, context, piece.data, piece.length);
    final(blocks, context, digest);
  };
  std::uint8_t expected[DigestBytes], actual[DigestBytes];
  digestOf(paths.back().function, {&whole, 1}, expected);
  for (const CompressPath& path : paths) {
    if (!path.Runs(quvsum::HostCpu())) continue;
    digestOf(path.function, {&whole, 1}, actual);
    if (std::memcmp(actual, expected, DigestBytes) != 0) {
      Mismatch(algorithm, path.name, "one call differs from the portable path", whole.length);
    }
    digestOf(path.function, pieces, actual);
    if (std::memcmp(actual, expected, DigestBytes) != 0) {
      Mismatch(algorithm, path.name, "pieces differ from the portable path in one call",
               whole.length);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  constexpr std::size_t kHeaderBytes = 8;
  if (size < kHeaderBytes) return 0;
  std::uint32_t start;
  std::memcpy(&start, input, sizeof(start));
  const std::size_t offset = input[4] % 64;
  const std::uint32_t longestPiece = 1u + input[5] * 37u;
  std::uint32_t split = std::uint32_t{input[6]} | std::uint32_t{input[7]} << 8;

  // The message at the offset the input asks for, so vector loads meet every misalignment.
  std::vector<std::uint8_t> storage(offset);
  storage.insert(storage.end(), input + kHeaderBytes, input + size);
  storage.push_back(0);  // never an empty vector: the paths are not given a null pointer
  const std::size_t length = size - kHeaderBytes;
  const std::uint8_t* message = storage.data() + offset;
  const Piece whole{message, static_cast<std::uint32_t>(length)};

  std::vector<Piece> pieces;
  for (std::size_t at = 0; at < length;) {
    split = split * 1103515245u + 12345u;
    const std::size_t piece = std::min<std::size_t>(length - at, (split >> 8) % (longestPiece + 1));
    pieces.push_back({message + at, static_cast<std::uint32_t>(piece)});
    at += piece;
  }

  const bool adlerInRange = (start & 0xFFFF) < 65521 && (start >> 16) < 65521;
  CheckSums("CRC-32", quvsum::Crc32Paths(), start, true, pieces, whole);
  CheckSums("Adler-32", quvsum::Adler32Paths(), start, adlerInRange, pieces, whole);
  CheckSums("QUV32", quvsum::Quv32Paths(), start, true, pieces, whole);
  CheckDigest<quvsum::Md5Context, quvsum::kMd5DigestBytes>("MD5", quvsum::Md5Paths(),
                                                           quvsum::Md5Init, quvsum::Md5UpdateWith,
                                                           quvsum::Md5FinalWith, pieces, whole);
  CheckDigest<quvsum::Sha1Context, quvsum::kSha1DigestBytes>(
      "SHA-1", quvsum::Sha1Paths(), quvsum::Sha1Init, quvsum::Sha1UpdateWith, quvsum::Sha1FinalWith,
      pieces, whole);
  CheckDigest<quvsum::Sha256Context, quvsum::kSha256DigestBytes>(
      "SHA-256", quvsum::Sha256Paths(), quvsum::Sha256Init, quvsum::Sha256UpdateWith,
      quvsum::Sha256FinalWith, pieces, whole);
  return 0;
}
