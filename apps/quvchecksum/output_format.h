#pragma once
// How the quvchecksum command writes names and lines, in the habits of GNU coreutils 9:
//
//   DIGEST  NAME            checksum lines; "DIGEST *NAME" with --binary
//   TAG (NAME) = DIGEST     with --tag
//   NAME: OK                lines of --check
//   quvchecksum: NAME: ...  messages, with NAME quoted for a shell when it needs it
//
// A checksum line whose NAME holds a backslash, newline or carriage return starts with a
// backslash and has those written as \\, \n and \r, so that one line stays one line. A
// --check line is escaped that way only when NAME holds a newline, as coreutils does.

#include <string>
#include <string_view>

#include "algorithm_table.h"

namespace quvcli {

enum class LineStyle { kGnu, kGnuBinary, kTagged };

// One checksum line, without its end: '\n', or '\0' with --zero (which also turns off the
// escaping of names).
std::string ChecksumLine(LineStyle style, const Algorithm& algorithm, std::string_view digest,
                         std::string_view name, bool zeroTerminated);

// "NAME: OK", "NAME: FAILED", "NAME: FAILED open or read" without the line end.
std::string CheckResultLine(std::string_view name, std::string_view result);

// \\, \n and \r for backslash, newline and carriage return; everything else unchanged.
std::string EscapeFileName(std::string_view name);

// NAME as a shell would read it back: unchanged when it is plain, otherwise in single quotes
// with control characters and bytes that are not UTF-8 written as $'\n' or $'\377'.
std::string QuoteForMessage(std::string_view name);

// A name that is safe to draw on a terminal line: control characters and bytes that are
// not UTF-8 become '?'.
std::string PrintableName(std::string_view name);

}  // namespace quvcli
