#pragma once
// The seven algorithms of the quvchecksum command, as the control names them, with the tag
// of their BSD-style lines and the length of their digests. No dependency on the control:
// the sum-file parser uses this table on its own.

#include <cstddef>
#include <span>
#include <string_view>

namespace quvcli {

struct Algorithm {
  std::string_view name;  // as NewCheckSumFile takes it: "sha-256"
  std::string_view tag;   // in "SHA256 (NAME) = DIGEST" lines
  std::size_t hexDigits;  // length of the lower-case hexadecimal digest
};

// In the control's selector order: adler32, crc32, sha-256, sha-1, md5, md5_32, quv32.
std::span<const Algorithm> Algorithms();
const Algorithm& DefaultAlgorithm();  // sha-256

// By name, in any case: the control's name ("sha-256"), the tag of --tag lines ("SHA256")
// or the other spelling a user may reach for ("md5-32"); nullptr when none matches.
const Algorithm* FindAlgorithm(std::string_view name);
// By BSD tag, exactly as written; nullptr when none matches.
const Algorithm* FindAlgorithmByTag(std::string_view tag);

// "adler32, crc32, sha-256, sha-1, md5, md5_32, quv32"
std::string_view AlgorithmNameList();

}  // namespace quvcli
