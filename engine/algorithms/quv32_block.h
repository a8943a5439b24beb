#pragma once
// QUV32 of a whole run of bytes in closed form, so that vector code can sum the bytes of a
// run with fixed weights instead of stepping the four counters byte after byte.
//
// From counters c0..c3, the byte loop over x_1..x_n ends with (everything mod 256)
//   c0' = c0 + Σ x_i
//   c1' = c1 + n·c0 + Σ (n−i+1)·x_i
//   c2' = c2 + n·c1 + C(n+1,2)·c0 + Σ C(n−i+2,2)·x_i
//   c3' = c3 + n·c2 + C(n+1,2)·c1 + C(n+2,3)·c0 + Σ C(n−i+3,3)·x_i
// so a byte with d bytes after it (d = n − i) weighs 1, d+1, C(d+2,2) and C(d+3,3). Mod 256
// these weights, and the factors of c0..c2, repeat every 512 steps (C(512,k) is a multiple of
// 256 for k = 1, 2, 3): one table of 512 weights serves runs of every length.

#include <array>
#include <cstddef>
#include <cstdint>

namespace quvsum {

inline constexpr std::uint32_t kQuv32Period = 512;

// The weighted sums of a run's bytes: Σx, Σ(d+1)x, ΣC(d+2,2)x, ΣC(d+3,3)x. Only their values
// mod 256 matter, so any wrap-around of the lanes that add them up is harmless.
struct Quv32Sums {
  std::uint32_t s0;
  std::uint32_t s1;
  std::uint32_t s2;
  std::uint32_t s3;
};

// The value after a run of `length` bytes with weighted sums `sums`, from `value` before it.
constexpr std::uint32_t Quv32Combine(std::uint32_t value, std::uint32_t length,
                                     const Quv32Sums& sums) {
  const std::uint32_t c0 = value & 0xFF;
  const std::uint32_t c1 = (value >> 8) & 0xFF;
  const std::uint32_t c2 = (value >> 16) & 0xFF;
  const std::uint32_t c3 = value >> 24;
  const std::uint32_t n = length % kQuv32Period;
  const std::uint32_t pairs = n * (n + 1) / 2;              // C(n+1,2)
  const std::uint32_t triples = n * (n + 1) * (n + 2) / 6;  // C(n+2,3)
  const std::uint32_t r0 = c0 + sums.s0;
  const std::uint32_t r1 = c1 + n * c0 + sums.s1;
  const std::uint32_t r2 = c2 + n * c1 + pairs * c0 + sums.s2;
  const std::uint32_t r3 = c3 + n * c2 + pairs * c1 + triples * c0 + sums.s3;
  return (r3 & 0xFF) << 24 | (r2 & 0xFF) << 16 | (r1 & 0xFF) << 8 | (r0 & 0xFF);
}

// The vector code walks a 512-entry table forward as it walks the run: entry q holds the
// weights of d = 511 − q (mod 512). A run of `length` bytes starts at this entry, so that its
// last byte (d = 0) falls on entry 511.
constexpr std::uint32_t Quv32FirstEntry(std::uint32_t length) {
  return (kQuv32Period - length % kQuv32Period) % kQuv32Period;
}

// Weight `order` (1: d+1, 2: C(d+2,2), 3: C(d+3,3)) of every table entry, as signed bytes
// equal to the weight mod 256, for the multiply-add instructions that take one signed
// operand. `parity` 0 or 1 keeps only the even or odd entries and zeroes the others (so that
// a pairwise multiply-add sees one product per pair and cannot saturate); -1 keeps all.
constexpr std::array<std::int8_t, kQuv32Period> Quv32WeightTable(int order, int parity = -1) {
  std::array<std::int8_t, kQuv32Period> table{};
  for (std::uint32_t q = 0; q < kQuv32Period; ++q) {
    if (parity >= 0 && q % 2 != static_cast<std::uint32_t>(parity)) continue;
    const std::uint32_t d = kQuv32Period - 1 - q;
    std::uint32_t weight = d + 1;
    if (order >= 2) weight = weight * (d + 2) / 2;
    if (order >= 3) weight = weight * (d + 3) / 3;
    table[q] = static_cast<std::int8_t>(static_cast<std::uint8_t>(weight));
  }
  return table;
}

}  // namespace quvsum
