/*
 * Keeps the seven algorithms in one constant table and looks them up by name, tag or alias; each
 * lookup returns a pointer into that table, so callers compare algorithms by address.
 */
#include "algorithm_table.h"

#include <algorithm>
#include <array>

namespace quvcli {
namespace {

// The tags of SHA-256, SHA-1 and MD5 are the ones GNU coreutils writes with --tag, so
// each tool checks the other's lines.
constexpr std::array<Algorithm, 7> kAlgorithms{{
    {"adler32", "ADLER32", 8},
    {"crc32", "CRC32", 8},
    {"sha-256", "SHA256", 64},
    {"sha-1", "SHA1", 40},
    {"md5", "MD5", 32},
    {"md5_32", "MD5_32", 8},
    {"quv32", "QUV32", 8},
}};

// ASCII only, whatever the locale.
char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualInAnyCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

}  // namespace

std::span<const Algorithm> Algorithms() {
  return kAlgorithms;
}

const Algorithm& DefaultAlgorithm() {
  return kAlgorithms[2];
}

// The first entry in table order whose name or tag matches wins; the md5-32 spelling is tried only
// after the table and maps to md5_32 at index 5.
const Algorithm* FindAlgorithm(std::string_view name) {
  for (const Algorithm& algorithm : kAlgorithms) {
    if (EqualInAnyCase(name, algorithm.name) || EqualInAnyCase(name, algorithm.tag)) {
      return &algorithm;
    }
  }
  if (EqualInAnyCase(name, "md5-32")) return &kAlgorithms[5];
  return nullptr;
}

const Algorithm* FindAlgorithmByTag(std::string_view tag) {
  for (const Algorithm& algorithm : kAlgorithms) {
    // Case-sensitive, unlike FindAlgorithm.
    if (tag == algorithm.tag) return &algorithm;
  }
  return nullptr;
}

std::string_view AlgorithmNameList() {
  // Written out by hand, so it has to follow any change to kAlgorithms.
  return "adler32, crc32, sha-256, sha-1, md5, md5_32, quv32";
}

}  // namespace quvcli
