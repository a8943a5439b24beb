#pragma once
// The lines of a sum file, as `quvchecksum --check` reads them: the lines that sha256sum,
// md5sum and sha1sum write, with or without --tag, the ones quvchecksum writes, and those of
// the other common tools.
//
//   GNU:      DIGEST  NAME    DIGEST *NAME    (and "DIGEST NAME", the form of `md5 -r`);
//             md5deep, sha1deep and sha256deep write these as well
//   BSD:      TAG (NAME) = DIGEST            e.g. "SHA256 (a.iso) = 9f86...", also with the
//             blanks rhash --bsd pads its tags with: "MD5   (a.iso) = ..."
//   SFV:      NAME CRC32                     rhash's default output, "a.iso 363A3020";
//             lines starting with ';' are its comments
//   hashdeep: "%%%% HASHDEEP-1.0", then "%%%% size,md5,sha256,filename" naming the columns
//             of the rows that follow: "6,b1946ac9...,5891b5b5...,/home/a.iso"
//
// A line that starts with a backslash has an escaped NAME: "\\" is a backslash, "\n" a
// newline and "\r" a carriage return; any other escape makes the line improperly formatted.
// Empty lines and lines starting with '#' are ignored; a trailing carriage return is
// dropped. GNU and BSD lines are read as GNU coreutils reads them, including its quirks
// (blanks and tabs may start a line, tagged or not, before its backslash but not after it).
//
// A line of an algorithm that the command does not have (SHA512, BLAKE2b, SHA3-256, ...) is
// named as such: by its tag, or, untagged, by the length of its digest (56, 96 and 128
// digits: SHA224, SHA384, SHA512). Its caller counts it as an improperly formatted line.
//
// Pure code with no I/O and no control: it is fed untrusted input, and fuzzed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algorithm_table.h"

namespace quvcli {

struct SumEntry {
  const Algorithm* algorithm = nullptr;
  std::string digest;    // lower case, exactly algorithm->hexDigits long
  std::string fileName;  // unescaped
  bool binary = false;   // written as "DIGEST *NAME"
};

enum class SumLineKind {
  kIgnored,
  kEntry,
  kMalformed,
  kUnsupported,  // a line of an algorithm the command does not have
};

struct SumLine {
  SumLineKind kind = SumLineKind::kIgnored;
  // kEntry: one digest of one file; several for a hashdeep row (one per column the
  // command has, in the order of the columns), all of the same file.
  std::vector<SumEntry> entries;
  std::optional<std::uint64_t> size;  // kEntry of a hashdeep row: the file's size
  std::string unsupported;            // kUnsupported: the algorithm, "SHA512"
};

// One parser per sum file: whether its GNU lines have one blank before the name or two is
// decided by the first such line, and a file may not mix the two; a hashdeep header names
// the columns of the rows after it.
class SumFileParser {
 public:
  // `forced`: the algorithm given with -a; every line must use it (a hashdeep row gives its
  // column of that algorithm). With nullptr, a BSD line names its own algorithm, an SFV
  // line is CRC-32, a hashdeep row gives every column the command has, and a GNU line is
  // of the algorithm its digest's length tells: 64 digits SHA-256, 40 SHA-1, 32 MD5.
  explicit SumFileParser(const Algorithm* forced);

  // `line` comes without its '\n'. Returns `out.kind`.
  SumLineKind Parse(std::string_view line, SumLine& out);

 private:
  enum class Column { kSize, kFileName, kDigest, kOther };
  struct HashdeepColumn {
    Column kind;
    const Algorithm* algorithm;  // kDigest
    std::string name;            // kOther, upper case: "TIGER"
  };

  SumLineKind ParseLine(std::string_view line, SumLine& out);
  bool ParseTagged(std::string_view rest, bool escaped, SumEntry& entry) const;
  bool ParseUntagged(std::string_view line, std::size_t at, bool escaped, SumEntry& entry);
  bool ParseSfv(std::string_view line, SumEntry& entry) const;
  SumLineKind ParseHashdeepHeader(std::string_view header);
  SumLineKind ParseHashdeepRow(std::string_view line, SumLine& out) const;

  const Algorithm* forced_;
  enum class NameSeparator { kUnknown, kTwoCharacters, kOneBlank };
  NameSeparator separator_ = NameSeparator::kUnknown;
  bool hashdeep_ = false;                 // "%%%% HASHDEEP-1.0" seen
  std::vector<HashdeepColumn> columns_;   // from its "%%%% size,...,filename" line
};

// Undoes the escaping of a NAME; false when `escaped` holds an escape other than \\ \n \r.
bool UnescapeFileName(std::string_view escaped, std::string& name);

}  // namespace quvcli
