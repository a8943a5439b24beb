#pragma once
// The lines of a sum file, as `quvchecksum --check` reads them: the lines that sha256sum,
// md5sum and sha1sum write, with or without --tag, and the ones quvchecksum writes.
//
//   GNU:  DIGEST  NAME    DIGEST *NAME    (and "DIGEST NAME", the form of `md5 -r`)
//   BSD:  TAG (NAME) = DIGEST            e.g. "SHA256 (a.iso) = 9f86..."
//
// A line that starts with a backslash has an escaped NAME: "\\" is a backslash, "\n" a
// newline and "\r" a carriage return; any other escape makes the line improperly formatted.
// Empty lines and lines starting with '#' are ignored; a trailing carriage return is
// dropped. The parser follows GNU coreutils' reading of these lines, including its quirks
// (a tag must start the line; whitespace may come before a GNU line's digest).
//
// Pure code with no I/O and no control: it is fed untrusted input, and fuzzed.

#include <string>
#include <string_view>

#include "algorithm_table.h"

namespace quvcli {

struct SumEntry {
  const Algorithm* algorithm = nullptr;
  std::string digest;    // lower case, exactly algorithm->hexDigits long
  std::string fileName;  // unescaped
  bool binary = false;   // written as "DIGEST *NAME"
};

enum class SumLineKind { kIgnored, kEntry, kMalformed };

// One parser per sum file: whether its GNU lines have one blank before the name or two is
// decided by the first such line, and a file may not mix the two.
class SumFileParser {
 public:
  // `forced`: the algorithm given with -a; every line must use it. With nullptr, a BSD line
  // names its own algorithm and GNU lines use the default (sha-256).
  explicit SumFileParser(const Algorithm* forced);

  // `line` comes without its '\n'. `entry` is filled only for kEntry.
  SumLineKind Parse(std::string_view line, SumEntry& entry);

 private:
  bool ParseTagged(std::string_view rest, bool escaped, SumEntry& entry) const;
  bool ParseUntagged(std::string_view line, std::size_t at, bool escaped, SumEntry& entry);

  const Algorithm* forced_;
  enum class NameSeparator { kUnknown, kTwoCharacters, kOneBlank };
  NameSeparator separator_ = NameSeparator::kUnknown;
};

// Undoes the escaping of a NAME; false when `escaped` holds an escape other than \\ \n \r.
bool UnescapeFileName(std::string_view escaped, std::string& name);

}  // namespace quvcli
