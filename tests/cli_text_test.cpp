// The quvchecksum command's reading of sum files and writing of lines: tables of lines as
// sha256sum and md5sum write and read them, the round trip of awkward names, the reading of
// a sum file line by line, the writes of whole lines on standard output, the names of the
// algorithms, and the progress lines; the walk of folders for -r, and the watch on a file that
// changes while it is read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algorithm_table.h"
#include "line_reader.h"
#include "output_format.h"
#include "progress_bar.h"
#include "sum_file.h"
#include "tree_walk.h"
#include "whole_lines.h"

namespace quvcli {
namespace {

using namespace std::string_literals;

// Fixed hex digests of the four lengths the tables need: 64 digits for SHA-256, 32 for MD5, 40 for
// SHA-1 and 8 for a CRC-32. Without -a the parser picks the algorithm by the digit count, so a row
// depends on a digest's length, and the checks below look only at its length and that it is
// lowercase hex.
const std::string kSha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kMd5 = "d41d8cd98f00b204e9800998ecf8427e";
const std::string kSha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const std::string kCrc = "00000000";

// One row of the line table. It holds the line fed in, the -a name forced (if any) and the kind
// expected. For entries it also holds the algorithm name, file name and binary marker the single
// parsed entry must carry. Rows that are not entries leave the defaults.
struct LineCase {
  const char* what;
  std::string line;
  const char* forced;  // -a, or nullptr
  SumLineKind kind;
  const char* algorithm = "sha-256";  // kUnsupported: the algorithm named
  std::string name = {};
  bool binary = false;
};

// Builds the table fresh on each call. `upper` is the same SHA-256 digest in capitals, so rows can
// check that either case is accepted. The parser stores the digest lowered, since the test accepts
// only lowercase hex digits.
std::vector<LineCase> LineCases() {
  using K = SumLineKind;
  const std::string E = kSha256;
  std::string upper = E;
  // The digest holds only ASCII hex digits, so passing each char straight to toupper stays within
  // its valid range.
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // Rows are grouped by the form of the line. Malformed and ignored rows stop after the kind,
  // leaving the LineCase defaults in place.
  return {
      // GNU lines
      {"two blanks", E + "  a.txt", nullptr, K::kEntry, "sha-256", "a.txt"},
      {"binary marker", E + " *a.txt", nullptr, K::kEntry, "sha-256", "a.txt", true},
      {"name keeps its blanks", E + "  a  b ", nullptr, K::kEntry, "sha-256", "a  b "},
      {"upper-case digest", upper + "  a", nullptr, K::kEntry, "sha-256", "a"},
      {"blanks before the digest", " \t"s + E + "  a", nullptr, K::kEntry, "sha-256", "a"},
      {"tab after the digest", E + "\t a", nullptr, K::kEntry, "sha-256", "a"},
      {"carriage return dropped", E + "  a\r", nullptr, K::kEntry, "sha-256", "a"},
      {"unescaped backslash is a name byte", E + "  a\\nb", nullptr, K::kEntry, "sha-256", "a\\nb"},
      {"escaped name", "\\"s + E + "  a\\nb\\\\c\\rd", nullptr, K::kEntry, "sha-256", "a\nb\\c\rd"},
      {"blanks, then the escape mark", "  \\"s + E + "  a\\\\b", nullptr, K::kEntry, "sha-256",
       "a\\b"},
      {"escape mark, then blanks", "\\  "s + E + "  a", nullptr, K::kMalformed},
      {"unknown escape", "\\"s + E + "  a\\qb", nullptr, K::kMalformed},
      {"escape at the end", "\\"s + E + "  a\\", nullptr, K::kMalformed},
      {"digest one short", E.substr(1) + "  a", nullptr, K::kMalformed},
      {"digest one long", E + "0  a", nullptr, K::kMalformed},
      {"not hexadecimal", "g"s + E.substr(1) + "  a", nullptr, K::kMalformed},
      {"digest alone", E, nullptr, K::kMalformed},
      // without -a, the algorithm that the digest's length tells, if only one has it
      {"md5 digest without -a", kMd5 + "  a", nullptr, K::kEntry, "md5", "a"},
      {"sha-1 digest without -a", kSha1 + " *a", nullptr, K::kEntry, "sha-1", "a", true},
      {"md5 digest, escaped name", "\\"s + kMd5 + "  a\\nb", nullptr, K::kEntry, "md5", "a\nb"},
      {"8 digits without -a", kCrc + "  a", nullptr, K::kMalformed},
      {"md5 digest with -a md5", kMd5 + "  a", "md5", K::kEntry, "md5", "a"},
      {"md5 digest with -a sha-256", kMd5 + "  a", "sha-256", K::kMalformed},
      {"sha-1 digest with -a md5", kSha1 + "  a", "md5", K::kMalformed},
      {"crc digest with -a CRC32", kCrc + "  a", "CRC32", K::kEntry, "crc32", "a"},
      {"NUL in the name", E + "  a" + std::string(1, '\0') + "b", nullptr, K::kMalformed},
      // ignored lines
      {"empty line", "", nullptr, K::kIgnored},
      {"carriage return alone", "\r", nullptr, K::kIgnored},
      {"comment", "# made by hand", nullptr, K::kIgnored},
      {"comment after blanks", "  # not one", nullptr, K::kMalformed},
      {"blanks only", "   ", nullptr, K::kMalformed},
      // BSD lines
      {"tagged", "SHA256 (a b) = "s + E, nullptr, K::kEntry, "sha-256", "a b"},
      {"tagged, no blank before (", "SHA256(a) = "s + E, nullptr, K::kEntry, "sha-256", "a"},
      {"tag padded as rhash pads it", "MD5   (a) = "s + kMd5, nullptr, K::kEntry, "md5", "a"},
      {"tag padded, escaped", "\\SHA1  (a\\nb) = "s + kSha1, nullptr, K::kEntry, "sha-1",
       "a\nb"},
      {"older rhash's SHA-256 tag", "SHA-256 (a) = "s + E, nullptr, K::kEntry, "sha-256", "a"},
      {"tagged, blanks around =", "SHA256 (a)\t=\t "s + E, nullptr, K::kEntry, "sha-256", "a"},
      {"tagged, no blanks around =", "SHA256 (a)="s + E, nullptr, K::kEntry, "sha-256", "a"},
      {"tagged, blanks before the tag", " \t SHA256 (a) = "s + E, nullptr, K::kEntry, "sha-256",
       "a"},
      {"padded tag after a tab", "\tMD5   (a) = "s + kMd5, nullptr, K::kEntry, "md5", "a"},
      {"blanks, escape mark, tag", "  \\MD5 (a\\nb) = "s + kMd5, nullptr, K::kEntry, "md5",
       "a\nb"},
      {"escape mark, blank, tag", "\\ MD5 (a) = "s + kMd5, nullptr, K::kMalformed},
      {"blanks before a foreign tag", " SHA512 (a) = "s + E + E, nullptr, K::kUnsupported,
       "SHA512"},
      {"tagged, blank after the digest", "SHA256 (a) = "s + E + " ", nullptr, K::kMalformed},
      {"tagged, no =", "SHA256 (a) "s + E, nullptr, K::kMalformed},
      {"tagged, no )", "SHA256 (a = "s + E, nullptr, K::kMalformed},
      {"name ends at the last )", "SHA256 (a) b)) = "s + E, nullptr, K::kEntry, "sha-256", "a) b)"},
      {"empty name", "SHA256 () = "s + E, nullptr, K::kEntry, "sha-256", ""},
      {"tagged, escaped", "\\SHA256 (a\\\\b\\nc) = "s + E, nullptr, K::kEntry, "sha-256",
       "a\\b\nc"},
      {"tagged, bad escape", "\\SHA256 (a\\) = "s + E, nullptr, K::kMalformed},
      {"tagged, upper-case digest", "SHA256 (a) = "s + upper, nullptr, K::kEntry, "sha-256", "a"},
      {"tag names the algorithm", "MD5 (a) = "s + kMd5, nullptr, K::kEntry, "md5", "a"},
      {"SHA1 tag", "SHA1 (a) = "s + kSha1, nullptr, K::kEntry, "sha-1", "a"},
      {"ADLER32 tag", "ADLER32 (a) = 00000001", nullptr, K::kEntry, "adler32", "a"},
      {"MD5_32 tag", "MD5_32 (a) = d41d8cd9", nullptr, K::kEntry, "md5_32", "a"},
      {"QUV32 tag", "QUV32 (a) = 00000000", nullptr, K::kEntry, "quv32", "a"},
      {"tag against -a", "MD5 (a) = "s + kMd5, "sha-256", K::kMalformed},
      {"tag agreeing with -a", "MD5 (a) = "s + kMd5, "MD5", K::kEntry, "md5", "a"},
      {"digest too long for its tag", "MD5 (a) = "s + E, nullptr, K::kMalformed},
      {"tags are case-sensitive", "sha256 (a) = "s + E, nullptr, K::kMalformed},
      {"unknown tag", "FOO (a) = "s + E, nullptr, K::kMalformed},
      // SFV, as rhash writes it by default: CRC-32 in either case, ';' comments
      {"SFV", "a.txt 363A3020", nullptr, K::kEntry, "crc32", "a.txt"},
      {"SFV, lower case, blanks in the name", "a b.txt  363a3020", nullptr, K::kEntry, "crc32",
       "a b.txt"},
      {"SFV with -a crc32", "a.txt 363A3020", "crc32", K::kEntry, "crc32", "a.txt"},
      {"SFV with another -a", "a.txt 363A3020", "md5", K::kMalformed},
      {"SFV, no name", " 363A3020", nullptr, K::kMalformed},
      {"SFV, nine digits", "a.txt 1363A3020", nullptr, K::kMalformed},
      {"SFV, no blank", "a.txt363A3020", nullptr, K::kMalformed},
      {"SFV comment", "; Generated by RHash", nullptr, K::kIgnored},
      // algorithms the command does not have
      {"BLAKE2b tag", "BLAKE2b (a) = "s + E + E, nullptr, K::kUnsupported, "BLAKE2b"},
      {"cksum's BLAKE2b-256", "BLAKE2b-256 (a) = "s + E, nullptr, K::kUnsupported,
       "BLAKE2b-256"},
      {"padded SHA3 tag", "SHA3-256 (a) = "s + E, "md5", K::kUnsupported, "SHA3-256"},
      {"TTH's base32 digest", "TTH   (a) = dctzg7v3jmt2jdj6vozu4yisnzvethe76v2goni", nullptr,
       K::kUnsupported, "TTH"},
      {"foreign tag without a digest", "SHA512 (a) = ", nullptr, K::kMalformed},
      {"foreign tag, digest not a word", "SHA512 (a) = ab-cd", nullptr, K::kMalformed},
      {"sha512sum line", E + E + "  a", nullptr, K::kUnsupported, "SHA512"},
      {"sha384sum line", E + E.substr(0, 32) + "  a", "md5", K::kUnsupported, "SHA384"},
      {"sha224sum line", E.substr(0, 56) + " *a", nullptr, K::kUnsupported, "SHA224"},
      {"b3sum line: a SHA-256 line", E + "  a", nullptr, K::kEntry, "sha-256", "a"},
      {"128 digits without a name", E + E + " ", nullptr, K::kMalformed},
  };
}

// Each row gets its own parser, because a parser carries state from one line to the next (the
// separator choice and a hashdeep header, tested below). A nullptr forced algorithm is how the
// tests say no -a was given.
TEST(SumFileParserTest, ReadsEachLineAsCoreutilsDoes) {
  for (const LineCase& c : LineCases()) {
    SCOPED_TRACE(c.what);
    SumFileParser parser(c.forced != nullptr ? FindAlgorithm(c.forced) : nullptr);
    SumLine parsed;
    // An ASSERT here returns from the whole test, so the first row with a wrong kind ends the
    // table, and SCOPED_TRACE names that row in the failure.
    ASSERT_EQ(parser.Parse(c.line, parsed), c.kind);
    // For kUnsupported the parser reports the algorithm it recognised but the command lacks, such
    // as "SHA512" for a GNU line of 128 digits. The name is given as the parser spells it, not as
    // a table name.
    if (c.kind == SumLineKind::kUnsupported) {
      EXPECT_EQ(parsed.unsupported, c.algorithm);
    }
    // A line that is not an entry must leave no entries behind. The checks after this apply only
    // to entries.
    if (c.kind != SumLineKind::kEntry) {
      EXPECT_TRUE(parsed.entries.empty());
      continue;
    }
    ASSERT_EQ(parsed.entries.size(), 1u);
    // GNU, BSD and SFV lines carry no file size, so the size must test false here; only hashdeep
    // rows give one.
    EXPECT_FALSE(parsed.size);
    const SumEntry& entry = parsed.entries.front();
    EXPECT_EQ(entry.algorithm->name, c.algorithm);
    EXPECT_EQ(entry.fileName, c.name);
    EXPECT_EQ(entry.binary, c.binary);
    // The stored digest is exactly as long as its algorithm's hexDigits and holds only lowercase
    // hex. So an upper-case digest in the line, as in the "upper-case digest" rows, comes back
    // lowered.
    EXPECT_EQ(entry.digest.size(), entry.algorithm->hexDigits);
    EXPECT_EQ(entry.digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

// "DIGEST NAME" (one blank, as `md5 -r` writes) and "DIGEST  NAME" may not be mixed in one
// file: the first GNU line decides how the others are read.
TEST(SumFileParserTest, TheFirstLineDecidesTheNameSeparator) {
  // Each case feeds its lines in order to one parser and gives, per line, the kind and (for
  // entries) the file name expected.
  const std::string E = kSha256;
  struct {
    const char* what;
    std::vector<std::string> lines;
    std::vector<SumLineKind> kinds;
    std::vector<std::string> names;
  } cases[] = {
      {"one blank, then two",
       {E + " a", E + "  b", E + " *c"},
       {SumLineKind::kEntry, SumLineKind::kEntry, SumLineKind::kEntry},
       {"a", " b", "*c"}},
      {"two, then one",
       {E + "  a", E + " b", E + " *c"},
       {SumLineKind::kEntry, SumLineKind::kMalformed, SumLineKind::kEntry},
       {"a", "", "c"}},
      {"a one-character rest counts as one blank",
       {E + "  ", E + "  b"},
       {SumLineKind::kEntry, SumLineKind::kEntry},
       {" ", " b"}},
      {"tagged lines do not decide",
       {"SHA256 (a) = "s + E, E + " b", E + "  c"},
       {SumLineKind::kEntry, SumLineKind::kEntry, SumLineKind::kEntry},
       {"a", "b", " c"}},
  };
  // One parser per case, since the separator set by the first GNU line holds for every later GNU
  // line. In "two, then one" the first line sets two characters, so E + " b" has no valid
  // separator and is kMalformed, while E + " *c" still reads as the binary marker and the name
  // "c".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No -a here, so all the cases use SHA-256 digests, which the length alone identifies.
    SumFileParser parser(nullptr);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      SumLine parsed;
      // The line index in the message shows which line of a case failed. `at(0)` below throws
      // rather than reading past an empty entries vector.
      ASSERT_EQ(parser.Parse(c.lines[i], parsed), c.kinds[i]) << "line " << i;
      if (c.kinds[i] == SumLineKind::kEntry) {
        EXPECT_EQ(parsed.entries.at(0).fileName, c.names[i]);
      }
    }
  }
}

// A hashdeep file: its header names the columns of the rows after it. The columns the
// command has give one entry each; the others are left aside while one it has remains.
TEST(SumFileParserTest, HashdeepRowsFollowTheirHeader) {
  // The header lists the columns in row order. "tiger" is a column the command lacks, so its
  // 48-digit values are skipped while md5, sha1 and sha256 still give entries.
  const std::string header = "%%%% size,md5,sha1,sha256,tiger,filename";
  const std::string tiger(48, 'b');
  // A row with size 0 and one digest per header column, ending at the comma before the file name.
  // Cases append the name; "an empty name" uses the row as it is, so the name field is empty.
  const std::string row = "0,"s + kMd5 + "," + kSha1 + "," + kSha256 + "," + tiger + ",";
  struct {
    const char* what;
    const char* forced;
    std::vector<std::string> lines;  // the last one is looked at
    SumLineKind kind;
    std::vector<std::string> algorithms = {};
    std::string name = {};
    std::string unsupported = {};
  } cases[] = {
      {"a row", nullptr, {"%%%% HASHDEEP-1.0", header, "## comment", row + "/a/b, c"},
       SumLineKind::kEntry, {"md5", "sha-1", "sha-256"}, "/a/b, c"},
      {"a row, with -a sha1", "sha1", {"%%%% HASHDEEP-1.0", header, row + "a"},
       SumLineKind::kEntry, {"sha-1"}, "a"},
      {"-a names no column", "crc32", {"%%%% HASHDEEP-1.0", header, row + "a"},
       SumLineKind::kMalformed},
      {"no column the command has", nullptr,
       {"%%%% HASHDEEP-1.0", "%%%% size,tiger,whirlpool,filename", "0," + tiger + ",ff,a"},
       SumLineKind::kUnsupported, {}, "", "TIGER"},
      {"a row without the mark", nullptr, {header, row + "a"}, SumLineKind::kMalformed},
      {"the header without the mark", nullptr, {header}, SumLineKind::kMalformed},
      {"the mark", nullptr, {"%%%% HASHDEEP-1.0"}, SumLineKind::kIgnored},
      {"a short row", nullptr, {"%%%% HASHDEEP-1.0", header, "0,"s + kMd5},
       SumLineKind::kMalformed},
      {"an empty name", nullptr, {"%%%% HASHDEEP-1.0", header, row}, SumLineKind::kMalformed},
      {"a size that is no number", nullptr,
       {"%%%% HASHDEEP-1.0", header, "x" + row.substr(1) + "a"}, SumLineKind::kMalformed},
      {"a digest one short", nullptr,
       {"%%%% HASHDEEP-1.0", "%%%% md5,filename", kMd5.substr(1) + ",a"}, SumLineKind::kMalformed},
      {"a column twice", nullptr, {"%%%% HASHDEEP-1.0", "%%%% md5,md5,filename"},
       SumLineKind::kMalformed},
      {"the name not last", nullptr, {"%%%% HASHDEEP-1.0", "%%%% filename,md5"},
       SumLineKind::kMalformed},
      {"a GNU line after the header is no row", nullptr,
       {"%%%% HASHDEEP-1.0", header, kSha256 + "  a"}, SumLineKind::kMalformed},
  };
  // All of a case's lines go through one parser, because the mark and the header set up how later
  // rows are read. Only the state after the last line is checked. `parsed` is reused across lines,
  // so the checks rely on each Parse leaving in it only what its own line gave.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SumFileParser parser(c.forced != nullptr ? FindAlgorithm(c.forced) : nullptr);
    SumLine parsed;
    for (const std::string& line : c.lines) parser.Parse(line, parsed);
    // The kind is read from parsed.kind, since the return values of the earlier Parse calls are
    // not kept.
    ASSERT_EQ(parsed.kind, c.kind);
    // `unsupported` stays empty except where no column the command has remains. The
    // tiger-and-whirlpool header is such a case, and it reports "TIGER".
    EXPECT_EQ(parsed.unsupported, c.unsupported);
    // One entry per column that the command has and -a allows, in header order. The full row gives
    // md5, sha-1 and sha-256; with -a sha1 only sha-1. With -a crc32 no column matches, so the row
    // is kMalformed and has none.
    ASSERT_EQ(parsed.entries.size(), c.algorithms.size());
    for (std::size_t i = 0; i < c.algorithms.size(); ++i) {
      EXPECT_EQ(parsed.entries[i].algorithm->name, c.algorithms[i]);
      EXPECT_EQ(parsed.entries[i].fileName, c.name);
    }
    // Every row in these cases starts with size "0", so an entry's size reads as 0.
    if (c.kind == SumLineKind::kEntry) {
      EXPECT_EQ(parsed.size, 0u);
    }
  }
}

// Each row pairs a style, algorithm, digest, name and zero flag with the exact line expected. The
// two-digit digest "ab" shows that ChecksumLine writes whatever digest it is given, whatever the
// algorithm.
TEST(OutputFormatTest, ChecksumLinesAsCoreutilsWritesThem) {
  const Algorithm& sha = *FindAlgorithm("sha-256");
  const Algorithm& quv = *FindAlgorithm("quv32");
  struct {
    LineStyle style;
    const Algorithm* algorithm;
    std::string digest, name;
    bool zero;
    std::string line;
  } cases[] = {
      {LineStyle::kGnu, &sha, "ab", "a b", false, "ab  a b"},
      {LineStyle::kGnuBinary, &sha, "ab", "a", false, "ab *a"},
      {LineStyle::kTagged, &sha, "ab", "a", false, "SHA256 (a) = ab"},
      {LineStyle::kTagged, &quv, "ab", "a", false, "QUV32 (a) = ab"},
      {LineStyle::kGnu, &sha, "ab", "a\\b", false, "\\ab  a\\\\b"},
      {LineStyle::kGnu, &sha, "ab", "a\nb", false, "\\ab  a\\nb"},
      {LineStyle::kGnu, &sha, "ab", "a\rb", false, "\\ab  a\\rb"},
      {LineStyle::kTagged, &sha, "ab", "a\nb\\", false, "\\SHA256 (a\\nb\\\\) = ab"},
      {LineStyle::kGnu, &sha, "ab", "a\nb\\", true, "ab  a\nb\\"},
      {LineStyle::kGnu, &sha, "ab", "caf\xe9", false, "ab  caf\xe9"},
  };
  // The expected lines show the escaping rule. A name with a backslash, newline or carriage return
  // gets a '\' in front of the digest or tag, and those bytes are escaped. With `zero` set nothing
  // is escaped. Any other byte, such as 0xe9, is written as it is.
  for (const auto& c : cases) {
    EXPECT_EQ(ChecksumLine(c.style, *c.algorithm, c.digest, c.name, c.zero), c.line);
  }
}

// --check escapes a name only when it holds a newline, as coreutils 9 does.
TEST(OutputFormatTest, CheckLinesEscapeOnlyNamesWithANewline) {
  // Unlike ChecksumLine, a backslash or carriage return alone leaves the name untouched here.
  EXPECT_EQ(CheckResultLine("a b", "OK"), "a b: OK");
  EXPECT_EQ(CheckResultLine("a\\b", "FAILED"), "a\\b: FAILED");
  EXPECT_EQ(CheckResultLine("a\rb", "OK"), "a\rb: OK");
  // Once a newline forces the escaped form, every backslash, newline and carriage return in the
  // name is escaped, and the whole line starts with '\'.
  EXPECT_EQ(CheckResultLine("a\\b\nc\r", "FAILED open or read"),
            "\\a\\\\b\\nc\\r: FAILED open or read");
}

// Expected forms: a name of only safe characters stays bare; other names go in single quotes, and
// an empty name becomes ''. A quote inside a name ends its quoted piece and is escaped. Control
// bytes and bytes that are not valid UTF-8 go in $'...' pieces with letter or octal escapes. Valid
// UTF-8 stays inside plain quotes.
TEST(OutputFormatTest, MessagesQuoteNamesForAShell) {
  struct {
    std::string name, quoted;
  } cases[] = {
      {"a.txt", "a.txt"},
      {"dir/file-1_2,3:4@5%+", "dir/file-1_2,3:4@5%+"},
      {"", "''"},
      {"a b", "'a b'"},
      {"new\nline", "'new'$'\\n''line'"},
      {"it's", "'it'\\''s'"},
      {"\xff.bin", "$'\\377''.bin'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
      {"\xc0\xaf", "$'\\300'$'\\257'"},  // an overlong '/' is not UTF-8
      {"tab\tend", "'tab'$'\\t''end'"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteForMessage(c.name), c.quoted) << c.name;
}

// What quvchecksum writes, quvchecksum reads back: the same name and digest, for names
// made of every troublesome byte.
TEST(OutputFormatTest, WrittenLinesParseBackToTheSameName) {
  // Fixed names, each built around one troublesome byte, come first. Then 500 random ones follow
  // from a fixed seed, so a failing name comes back the same on every run.
  std::vector<std::string> names = {"plain", " lead", "trail ",  "*star", "(x)",
                                    ") = ",  "a\\nb", "\\",      "\n",    "\r",
                                    "a\r\n", "#hash", "\xff\xfe"};
  std::mt19937 random(20240613);
  // The bytes names are drawn from: the escape characters, blanks, the BSD punctuation, '#', a
  // tab, control bytes and a high byte, plus letters. "abc" is appended as a separate string
  // because in one literal "\xffabc" would read as a single hex escape swallowing a, b and c.
  const std::string bytes = std::string("\\\n\r ()*=#\t\x01\x7f\xff") + "abc";
  for (int i = 0; i < 500; ++i) {
    std::string name;
    // Random names are 1 to 12 bytes long.
    const int length = 1 + static_cast<int>(random() % 12);
    for (int j = 0; j < length; ++j) name += bytes[random() % bytes.size()];
    names.push_back(name);
  }
  // Every algorithm, in each of the three styles, with a digest of 'c's exactly hexDigits long, so
  // the digest is valid for that algorithm.
  for (const Algorithm& algorithm : Algorithms()) {
    const std::string digest(algorithm.hexDigits, 'c');
    for (LineStyle style : {LineStyle::kGnu, LineStyle::kGnuBinary, LineStyle::kTagged}) {
      for (const std::string& name : names) {
        // A GNU name that starts with a blank or '*' needs the two-character separator
        // established first, as in any file sha256sum writes.
        SumFileParser parser(style == LineStyle::kTagged ? nullptr : &algorithm);
        SumLine parsed;
        ASSERT_EQ(parser.Parse(ChecksumLine(style, algorithm, digest, "first", false), parsed),
                  SumLineKind::kEntry);
        const std::string line = ChecksumLine(style, algorithm, digest, name, false);
        // Names include "\n", so the line comes back as one line only if ChecksumLine escaped it;
        // otherwise a line reader would split it in two.
        ASSERT_EQ(line.find('\n'), std::string::npos);
        ASSERT_EQ(parser.Parse(line, parsed), SumLineKind::kEntry) << line;
        ASSERT_EQ(parsed.entries.size(), 1u);
        const SumEntry& entry = parsed.entries.front();
        EXPECT_EQ(entry.fileName, name) << line;
        EXPECT_EQ(entry.digest, digest);
        // The entry points at the very element of Algorithms(), so the parser's lookups hand back
        // pointers into that table, not copies.
        EXPECT_EQ(entry.algorithm, &algorithm);
        EXPECT_EQ(entry.binary, style == LineStyle::kGnuBinary);
      }
    }
  }
}

// Lookup ignores case, and md5_32 may be written with '_' or '-'. Names with a trailing or inner
// blank, an algorithm the command lacks, "md532" without its separator, and the empty name are
// refused.
TEST(AlgorithmTableTest, NamesOfTheControlOfTagLinesAndOtherSpellings) {
  const struct {
    const char* name;
    const char* algorithm;  // nullptr: refused
  } cases[] = {
      {"SHA-256", "sha-256"}, {"sha256", "sha-256"}, {"SHA256", "sha-256"},  {"Sha1", "sha-1"},
      {"sha-1", "sha-1"},     {"MD5", "md5"},        {"md5_32", "md5_32"},   {"MD5-32", "md5_32"},
      {"Md5_32", "md5_32"},   {"CRC32", "crc32"},    {"ADLER32", "adler32"}, {"quv32", "quv32"},
      {"QUV32", "quv32"},     {"md5 ", nullptr},     {"sha 256", nullptr},   {"sha512", nullptr},
      {"md532", nullptr},     {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Algorithm* found = FindAlgorithm(c.name);
    if (c.algorithm == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->name, c.algorithm);
    }
  }
  // Seven algorithms, and each one's name and tag both look up to that same element.
  ASSERT_EQ(Algorithms().size(), 7u);
  for (const Algorithm& algorithm : Algorithms()) {
    EXPECT_EQ(FindAlgorithm(algorithm.name), &algorithm);
    EXPECT_EQ(FindAlgorithmByTag(algorithm.tag), &algorithm);
  }
}

// The reader as `quvchecksum -c` uses it, on a file whose lines fall across block ends.
class LineReaderTest : public ::testing::Test {
 protected:
  // memfd_create gives an anonymous file in memory, so no path has to be made or removed.
  // MFD_CLOEXEC keeps it out of child processes.
  void SetUp() override {
    fd_ = ::memfd_create("lines", MFD_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { ::close(fd_); }

  // Every result of reading `content`, as "line", "<too long>" or "<error>", up to the end.
  std::vector<std::string> Read(const std::string& content) {
    // One descriptor serves every Read. It is emptied, filled at offset 0 with pwrite (which
    // leaves the offset where it was), then sought back to 0, because the previous reader left the
    // offset at its end.
    EXPECT_EQ(::ftruncate(fd_, 0), 0);
    EXPECT_EQ(::pwrite(fd_, content.data(), content.size(), 0),
              static_cast<ssize_t>(content.size()));
    EXPECT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
    // A fresh LineReader per call, so nothing it buffered from earlier content carries over.
    LineReader reader(fd_);
    std::vector<std::string> results;
    std::string line;
    for (;;) {
      const LineReader::Result result = reader.Next(line);
      if (result == LineReader::Result::kEnd) break;
      // kTooLong comes with an empty line, and reading goes on at the next line. The loop stops at
      // the first kError.
      if (result == LineReader::Result::kTooLong) {
        EXPECT_TRUE(line.empty());
        results.push_back("<too long>");
      } else if (result == LineReader::Result::kError) {
        results.push_back("<error>");
        break;
      } else {
        results.push_back(line);
      }
    }
    return results;
  }

  // -1 until SetUp opens the file.
  int fd_ = -1;
};

TEST_F(LineReaderTest, LinesAsWritten) {
  using V = std::vector<std::string>;
  // An empty file gives no line, and a lone "\n" gives one empty line.
  EXPECT_EQ(Read(""), V{});
  EXPECT_EQ(Read("\n"), V{""});
  EXPECT_EQ(Read("a\n\nb"), (V{"a", "", "b"}));  // the last line needs no '\n'
  EXPECT_EQ(Read("a\r\nb\n"), (V{"a\r", "b"}));  // a carriage return is the parser's
  // A NUL byte stays inside the line; only '\n' ends one.
  EXPECT_EQ(Read("a"s + '\0' + "b\n"), V{"a"s + '\0' + "b"});

  // A line across the end of a block, and one that ends exactly there.
  const std::string across(LineReader::kBlockSize - 3, 'x');
  // The newline of `across` is byte kBlockSize - 3 (counting from 0). "yyyyyy" then starts at
  // kBlockSize - 2, so two of its bytes are in the first block and four in the second, and the
  // reader must join them.
  EXPECT_EQ(Read(across + "\nyyyyyy\nz\n"), (V{across, "yyyyyy", "z"}));
  const std::string filling(LineReader::kBlockSize - 1, 'x');
  // The newline of `filling` is the block's last byte, so the line ends exactly at the block end
  // and "next" starts the second block.
  EXPECT_EQ(Read(filling + "\nnext\n"), (V{filling, "next"}));
}

TEST_F(LineReaderTest, ALineTooLongIsSkippedToItsEnd) {
  using V = std::vector<std::string>;
  // A line of exactly kMaxLineLength bytes is still returned. One byte more, in the next call,
  // makes it kTooLong, and the line after it is read normally.
  const std::string longest(LineReader::kMaxLineLength, 'x');
  EXPECT_EQ(Read(longest + "\nok\n"), (V{longest, "ok"}));
  EXPECT_EQ(Read("first\n" + longest + "x\nok\n"), (V{"first", "<too long>", "ok"}));
  // Many blocks of one line, with and without an end.
  const std::string huge(5 * LineReader::kBlockSize + 17, 'h');
  // Five blocks and 17 bytes of one line: the reader must skip across block ends to the newline.
  // The next call tries the same with no newline at all, ending at the end of the file.
  EXPECT_EQ(Read(huge + "\nok"), (V{"<too long>", "ok"}));
  EXPECT_EQ(Read("ok\n" + huge), (V{"ok", "<too long>"}));
}

TEST(LineReaderErrorTest, AReadErrorIsReported) {
  // Opening "/" as a folder succeeds, but reading from it fails with EISDIR, which gives a real
  // read error.
  const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  LineReader reader(folder);
  std::string line;
  EXPECT_EQ(reader.Next(line), LineReader::Result::kError);
  // The failing read's errno is left for the caller to report.
  EXPECT_EQ(errno, EISDIR);
  ::close(folder);
}

// Every write(2) that a stream of whole lines made, as the bytes it held; the writes after
// `gWritesLeft` fail with ENOSPC.
std::vector<std::string> gWrites;
// -1 lets every write through; a positive count lets that many more succeed; 0 makes each further
// call fail.
int gWritesLeft = -1;

// The write function handed to OpenWholeLines in place of write(2). It ignores the descriptor and
// keeps each call's bytes, so output sent to /dev/null can still be checked.
ssize_t RecordWrite(int, const void* data, std::size_t size) {
  if (gWritesLeft == 0) {
    errno = ENOSPC;
    return -1;
  }
  if (gWritesLeft > 0) --gWritesLeft;
  gWrites.emplace_back(static_cast<const char*>(data), size);
  // Each accepted call reports its full size, so the stream never sees a short write.
  return static_cast<ssize_t>(size);
}

// `count` lines of `shortest` to `longest` bytes, each with its end; `inner` may come
// inside a line (a newline in a name of --zero).
std::string Lines(int count, std::size_t shortest, std::size_t longest, char end,
                  char inner = 'x', unsigned seed = 1) {
  // The fixed seed gives the same text on each run; `seed` lets two runs of lines in one case
  // differ.
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> length(shortest, longest);
  std::string text;
  for (int i = 0; i < count; ++i) {
    // A line repeats one letter, cycling from a to z by its index, so neighbouring lines differ.
    std::string line(length(random), 'a' + static_cast<char>(i % 26));
    // `inner` goes at the middle, e.g. at index 10 of a 20-byte line. With --zero it is the
    // newline that must not end the line.
    line[line.size() / 2] = inner;
    text += line + end;
  }
  return text;
}

// A stream case: the byte that ends lines, the most a write may hold, the text, and whether each
// line is flushed by itself.
struct WholeLinesCase {
  const char* what;
  char end;
  std::size_t limit;
  std::string text;
  bool flushEachLine = false;  // as ChecksumRun flushes on a terminal
};

TEST(WholeLinesTest, EveryWriteEndsAtALineEndAndHoldsAllThatFit) {
  const std::string huge(200 * 1024, 'h');  // more than stdio's buffer in front
  const WholeLinesCase cases[] = {
      {"short lines into a pipe", '\n', PIPE_BUF, Lines(3000, 20, 200, '\n')},
      {"lines about as long as the limit, some longer: alone", '\n', PIPE_BUF,
       Lines(300, 3900, 4300, '\n')},
      {"--zero: a newline inside a line does not end it", '\0', PIPE_BUF,
       Lines(3000, 20, 200, '\0', '\n')},
      {"a regular file's larger writes", '\n', kFileWrite, Lines(20000, 20, 200, '\n')},
      {"a line longer than the stream's buffer, in one write", '\n', PIPE_BUF,
       Lines(100, 20, 200, '\n') + huge + "\n" + Lines(100, 20, 200, '\n', 'x', 2)},
      {"a last line without its end is written at the close", '\n', PIPE_BUF,
       Lines(1000, 20, 200, '\n') + "unended"},
      {"flushed after every line", '\n', PIPE_BUF, Lines(500, 20, 200, '\n'), true},
  };
  for (const WholeLinesCase& c : cases) {
    SCOPED_TRACE(c.what);
    gWrites.clear();
    gWritesLeft = -1;
    // The descriptor gives the stream something to hold; RecordWrite never writes to it.
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::FILE* stream = OpenWholeLines(fd, c.end, c.limit, &RecordWrite);
    ASSERT_NE(stream, nullptr);
    // Handed to the stream in pieces that end anywhere, as stdio hands its buffer on.
    std::mt19937 random(7);
    // Pieces of 1 to 9000 bytes from a fixed seed, so they end mid-line at the same places on
    // every run.
    std::uniform_int_distribution<std::size_t> piece(1, 9000);
    for (std::size_t at = 0; at < c.text.size();) {
      std::size_t size = std::min(piece(random), c.text.size() - at);
      // With flushEachLine a piece runs up to and including the next end byte, so each fflush
      // comes right after one whole line.
      if (c.flushEachLine) size = c.text.find(c.end, at) + 1 - at;
      ASSERT_EQ(std::fwrite(c.text.data() + at, 1, size, stream), size);
      if (c.flushEachLine) {
        ASSERT_EQ(std::fflush(stream), 0);
      }
      at += size;
    }
    // The close writes whatever is left, including a last line without its end. It returns false
    // if any write failed, as the next test checks.
    ASSERT_TRUE(CloseWholeLines(stream));

    std::string written;
    for (const std::string& write : gWrites) written += write;
    // Joined together, the writes must equal the text: nothing lost, repeated or reordered.
    EXPECT_EQ(written, c.text);
    std::size_t shortWrites = 0;
    for (std::size_t i = 0; i < gWrites.size(); ++i) {
      const std::string& write = gWrites[i];
      // Only the very last write may lack the end byte, and only when the text itself ends without
      // one.
      const bool unended = i + 1 == gWrites.size() && c.text.back() != c.end;
      if (!unended) {
        EXPECT_EQ(write.back(), c.end) << "write " << i;
      }
      // Over the limit only as one line alone.
      if (write.size() > c.limit) {
        // A write over the limit must hold one line alone, so its first end byte is its last byte.
        EXPECT_EQ(write.find(c.end), write.size() - 1) << "write " << i;
      }
      // Many lines per write: the next write's first line would not have fit in this one,
      // except where stdio's buffer (64 KiB) happened to be handed on at a line end.
      if (i + 1 < gWrites.size() && write.size() + gWrites[i + 1].find(c.end) + 1 <= c.limit) {
        ++shortWrites;
      }
    }
    if (!c.flushEachLine) {
      // At most one short write per 64 KiB handed on, plus one. For 3000 lines of about 111 bytes,
      // roughly 333000 bytes, that allows 6.
      EXPECT_LE(shortWrites, c.text.size() / (64 * 1024) + 1);
    }
    if (c.flushEachLine) {
      // Each flush after a whole line must give exactly one write, so there are as many writes as
      // end bytes.
      EXPECT_EQ(gWrites.size(), static_cast<std::size_t>(std::ranges::count(c.text, c.end)));
    }
  }
}

TEST(WholeLinesTest, AWriteThatFailsIsReportedAtTheClose) {
  const std::string text = Lines(5000, 20, 200, '\n');
  // With 0 the very first write fails; with 3, three succeed first.
  for (const int succeeding : {0, 3}) {
    SCOPED_TRACE(succeeding);
    gWrites.clear();
    gWritesLeft = succeeding;
    std::FILE* stream =
        OpenWholeLines(::open("/dev/null", O_WRONLY | O_CLOEXEC), '\n', PIPE_BUF, &RecordWrite);
    ASSERT_NE(stream, nullptr);
    // The fwrite result is not checked: the failure has to show up at the close, whenever the
    // write that failed was made.
    std::fwrite(text.data(), 1, text.size(), stream);
    // errno is cleared so the next check shows that the close itself leaves ENOSPC.
    errno = 0;
    EXPECT_FALSE(CloseWholeLines(stream));
    EXPECT_EQ(errno, ENOSPC);
    // Only successful calls are recorded, so exactly `succeeding` writes went through.
    EXPECT_EQ(gWrites.size(), static_cast<std::size_t>(succeeding));
  }
  // Restores unlimited writes so later uses of RecordWrite are not cut off.
  gWritesLeft = -1;
}

// Expected limits: PIPE_BUF for a pipe or a socket, kFileWrite for a regular file and for
// /dev/null, and 0 for a terminal, which takes a line at a time.
TEST(WholeLinesTest, PipesAndSocketsTakeAtomicWritesTerminalsALineAtATime) {
  int pipe[2], pair[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // posix_openpt can fail where no pseudo-terminals are available, so the terminal check runs only
  // when it opened.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  std::FILE* temporary = std::tmpfile();
  ASSERT_NE(temporary, nullptr);
  const int file = fileno(temporary);
  EXPECT_EQ(WholeLineLimit(pipe[1]), static_cast<std::size_t>(PIPE_BUF));
  EXPECT_EQ(WholeLineLimit(pair[0]), static_cast<std::size_t>(PIPE_BUF));
  EXPECT_EQ(WholeLineLimit(file), kFileWrite);
  EXPECT_EQ(WholeLineLimit(null), kFileWrite);
  if (terminal >= 0) {
    EXPECT_EQ(WholeLineLimit(terminal), 0u);
  }
  for (const int fd : {pipe[0], pipe[1], pair[0], pair[1], null, terminal}) ::close(fd);
  std::fclose(temporary);
}

// Counts UTF-8 lead bytes and skips continuation bytes (10xxxxxx), so "é" (0xc3 0xa9) counts as
// one column.
int Columns(const std::string& text) {
  int columns = 0;
  for (char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

TEST(ProgressLineTest, FiguresFollowThePercentage) {
  // 50% of 512 MiB is 256 MiB, reached at 2 seconds, so the speed is 128 MiB/s. The remaining 256
  // MiB at that speed take 2 seconds, shown "0:02 left".
  ProgressState state{"big.iso", 50, 512u << 20, 2.0, 2.0, ""};
  const std::string line = RenderProgressLine(state, 100);
  EXPECT_EQ(line.rfind("big.iso  50% [", 0), 0u) << line;
  EXPECT_NE(line.find("  256/512 MiB  "), std::string::npos) << line;
  EXPECT_NE(line.find(" 128 MiB/s "), std::string::npos) << line;
  EXPECT_NE(line.find("0:02 left"), std::string::npos) << line;
  const auto open = line.find('['), close = line.find(']');
  const std::string bar = line.substr(open + 1, close - open - 1);
  const auto filled = static_cast<std::size_t>(std::count(bar.begin(), bar.end(), '#'));
  // Half the bar is '#', all of it on the left.
  EXPECT_EQ(filled, bar.size() / 2) << line;
  EXPECT_EQ(bar.find_first_not_of('#'), filled);

  // Between two percentages the time left counts down at the speed last seen.
  state.elapsedSeconds = 3.0;
  const std::string later = RenderProgressLine(state, 100);
  EXPECT_NE(later.find(" 128 MiB/s   0:01 left"), std::string::npos) << later;
  EXPECT_EQ(later.size(), line.size());
}

// The fields keep their width, so the bar keeps its length from one frame to the next.
TEST(ProgressLineTest, TheBarKeepsItsLength) {
  std::size_t length = 0;
  for (int percent = 0; percent <= 100; percent += 3) {
    // The elapsed time grows with the percentage, so the figures change in value from frame to
    // frame while their widths must not.
    const double seconds = 0.01 + percent * 0.37;
    const std::string line =
        RenderProgressLine({"f", percent, 700u << 20, seconds, seconds, ""}, 90);
    const std::size_t bar = line.find(']') - line.find('[');
    if (length == 0) length = bar;
    EXPECT_EQ(bar, length) << line;
  }
}

// Widths from 20 to 200 columns. The long name holds two "é", each counted as one column.
TEST(ProgressLineTest, FitsEveryWidth) {
  const std::string longName = "a-very-long-file-name-of-a-disk-image-\xc3\xa9\xc3\xa9-2024.iso";
  for (int percent : {0, 1, 99, 100}) {
    for (int columns : {20, 30, 40, 60, 79, 120, 200}) {
      // A 3 GiB job, so the 0% and 100% frames show both the smallest and the widest figures.
      ProgressState state{longName, percent, 3ull << 30, 1.5, 1.0, ""};
      const std::string line = RenderProgressLine(state, columns);
      EXPECT_LE(Columns(line), columns) << line;
      EXPECT_NE(line.find(std::to_string(percent) + "%"), std::string::npos) << line;
      const auto open = line.find('['), close = line.find(']');
      ASSERT_NE(open, std::string::npos) << line;
      EXPECT_GE(close - open - 1, 10u) << line;  // the bar itself is never squeezed out
    }
  }
}

TEST(ProgressLineTest, NoSpeedBeforeTheFirstPercent) {
  // At 0% no bytes have been measured, so no speed and no time left are shown.
  const std::string line = RenderProgressLine({"f", 0, 1u << 30, 3.2, 0, ""}, 100);
  EXPECT_EQ(line.find("/s"), std::string::npos) << line;
  EXPECT_NE(line.find("--:-- left"), std::string::npos) << line;
}

// At 80 columns, the width of most terminals, a bar with all its figures fits.
TEST(ProgressLineTest, EverythingFitsEightyColumns) {
  // 42% of 512 MiB is 215.04 MiB, reached in 1 second, so 215 MiB/s. The remaining 296.96 MiB take
  // about 1.38 s, shown as 0:01.
  const std::string line =
      RenderProgressLine({"sha-256 sample.bin", 42, 512u << 20, 1.0, 1.0, ""}, 80 - 3);
  EXPECT_NE(line.find("215/512 MiB"), std::string::npos) << line;
  EXPECT_NE(line.find("215 MiB/s"), std::string::npos) << line;
  EXPECT_NE(line.find("0:01 left"), std::string::npos) << line;
  EXPECT_NE(line.find("sha-256 sample.bin  42% ["), std::string::npos) << line;
}

// A cancelled job keeps the bar it had, with the reason where the speed was: never a full
// bar, and the same length as before.
TEST(ProgressLineTest, AStoppedJobKeepsItsPercentage) {
  // A 1 GiB job at 42%, with 3 seconds elapsed; this frame is drawn once running and once stopped,
  // for comparison.
  ProgressState state{"big.iso", 42, 1u << 30, 3.0, 2.5, ""};
  const std::string running = RenderProgressLine(state, 100);
  state.stopped = "cancelled";
  const std::string stopped = RenderProgressLine(state, 100);
  EXPECT_EQ(stopped.rfind("big.iso  42% [", 0), 0u) << stopped;
  EXPECT_NE(stopped.find("cancelled"), std::string::npos) << stopped;
  EXPECT_EQ(stopped.find("left"), std::string::npos) << stopped;
  EXPECT_EQ(stopped.find("/s"), std::string::npos) << stopped;
  EXPECT_EQ(stopped.size(), running.size());
  EXPECT_EQ(stopped.substr(0, stopped.find(']')), running.substr(0, running.find(']')));
}

TEST(ProgressLineTest, ACopyShowsWhatCame) {
  // 107.5 MiB/s is shown as "108 MiB/s": at 100 MiB/s and over the speed has no decimal.
  const std::string line = RenderCopyLine("-", 215u << 20, 107.5 * (1 << 20), 77);
  EXPECT_EQ(line, "-  reading  215.0 MiB  108 MiB/s");
  // With nothing read and no rate, only the size is shown.
  EXPECT_EQ(RenderCopyLine("-", 0, 0, 77), "-  reading  0 B");
  const std::string longName(200, 'n');
  for (int columns : {10, 30, 77}) {
    EXPECT_LE(Columns(RenderCopyLine(longName, 1u << 30, 1u << 30, columns)), columns);
  }
}

TEST(ProgressLineTest, ARunShowsFilesBytesSpeedAndTimeLeft) {
  // 1042 of 2000 files and 521 of 1000 MiB at 260.5 MiB/s. The remaining 479 MiB take about 1.84
  // s, shown as 0:02.
  RunState state{1042, 2000, 521u << 20, 1000u << 20, 260.5 * (1 << 20)};
  const std::string line = RenderRunLine(state, 100);
  EXPECT_EQ(line.rfind("1042/2000 files [", 0), 0u) << line;
  EXPECT_NE(line.find("521/1000 MiB"), std::string::npos) << line;
  EXPECT_NE(line.find("260 MiB/s"), std::string::npos) << line;
  EXPECT_NE(line.find("0:02 left"), std::string::npos) << line;  // 479 MiB at 260 MiB/s
  const std::string bar = line.substr(line.find('[') + 1, line.find(']') - line.find('[') - 1);
  // The bar must be 0.521 full, within one cell; here bytes and files give the same fraction.
  EXPECT_NEAR(static_cast<double>(std::count(bar.begin(), bar.end(), '#')) /
                  static_cast<double>(bar.size()),
              0.521, 1.0 / static_cast<double>(bar.size()));
  // Nothing done yet: no speed; empty files fill the bar by their count.
  EXPECT_NE(RenderRunLine({0, 7, 0, 1, 0}, 100).find("--:-- left"), std::string::npos);
  // All 7 files done and 0 bytes in total: the bar is full, with no '.' left.
  const std::string empties = RenderRunLine({7, 7, 0, 0, 0}, 80);
  EXPECT_EQ(empties.find('.'), std::string::npos) << empties;
  // No total of bytes known: the bar goes by files, with the bytes read and the speed.
  const std::string byFiles = RenderRunLine({500, 2000, 3u << 20, 0, 2.0 * (1 << 20)}, 100);
  EXPECT_NE(byFiles.find("3.0 MiB"), std::string::npos) << byFiles;
  EXPECT_NE(byFiles.find("2.0 MiB/s"), std::string::npos) << byFiles;
  EXPECT_EQ(byFiles.find("left"), std::string::npos) << byFiles;
  const std::string filled = byFiles.substr(byFiles.find('[') + 1,
                                            byFiles.find(']') - byFiles.find('[') - 1);
  EXPECT_NEAR(static_cast<double>(std::count(filled.begin(), filled.end(), '#')) /
                  static_cast<double>(filled.size()),
              0.25, 1.0 / static_cast<double>(filled.size()));
  for (int columns : {5, 20, 40, 77, 200}) {
    EXPECT_LE(Columns(RenderRunLine(state, columns)), columns) << columns;
  }
}

// The speed shown: nothing until a quarter of a second has been measured from the first
// sample (bytes that came before the line began are not a speed), then the bytes of the last
// few seconds over their time.
TEST(ProgressLineTest, SpeedsAreMeasuredNotGuessed) {
  // In each case samples are (seconds, bytes done), and the rate expected is in bytes per second.
  constexpr double MiB = 1 << 20;
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> samples;  // seconds, bytes done
    double rate;                                     // bytes per second; 0: none shown
  } cases[] = {
      {"no sample", {}, 0},
      {"one sample", {{0.001, 16 * MiB}}, 0},
      // A read that had 16 MiB when its line began: not 16 MiB in a millisecond.
      {"the first tick", {{1.0, 16 * MiB}, {1.001, 16.5 * MiB}}, 0},
      {"under a quarter of a second", {{0, 0}, {0.1, 50 * MiB}, {0.2, 100 * MiB}}, 0},
      {"from the first sample on", {{1.0, 16 * MiB}, {1.5, 116 * MiB}}, 200 * MiB},
      {"many close samples", {{0, 0}, {0.01, 1 * MiB}, {0.02, 2 * MiB}, {0.3, 30 * MiB}},
       100 * MiB},
      // Fast at first, slow for the last few seconds: the speed is that of the last ones.
      {"the last few seconds",
       {{0, 0}, {1, 1000 * MiB}, {2, 1010 * MiB}, {3, 1020 * MiB}, {4, 1030 * MiB},
        {5, 1040 * MiB}},
       10 * MiB},
      {"a stall", {{0, 0}, {1, 100 * MiB}, {2, 100 * MiB}, {3, 100 * MiB}, {4, 100 * MiB}},
       0},
  };
  for (const Case& c : cases) {
    RateMeter meter;
    for (const auto& [seconds, bytes] : c.samples) meter.Add(seconds, bytes);
    // The tolerance is 1% plus one byte per second, so the cases that expect 0 must come out at
    // about nothing.
    EXPECT_NEAR(meter.Rate(), c.rate, c.rate * 0.01 + 1) << c.what;
  }
  // Samples every millisecond for a minute: still the speed of the last seconds.
  RateMeter steady;
  // One sample per millisecond for 60 seconds, 60001 samples in all.
  for (int ms = 0; ms <= 60'000; ++ms) {
    steady.Add(ms / 1000.0, (ms < 30'000 ? 4.0 : 1.0) * MiB * ms / 1000.0);
  }
  // From 30 s on the bytes grow by 1 MiB a second, and the rate at 60 s must be that slope within
  // 1%.
  EXPECT_NEAR(steady.Rate(), 1 * MiB, 0.01 * MiB);
}

// A job's line shows no speed for a percentage reached in the first moments.
TEST(ProgressLineTest, NoSpeedInTheFirstQuarterSecond) {
  // The 1% was reached after 0.01 s, under a quarter of a second, so no speed is shown.
  const std::string early = RenderProgressLine({"f", 1, 1u << 30, 0.02, 0.01, ""}, 100);
  EXPECT_EQ(early.find("/s"), std::string::npos) << early;
  EXPECT_NE(early.find("--:-- left"), std::string::npos) << early;
  // 10% of 1 GiB is 102.4 MiB, reached at 0.5 s, so 204.8 MiB/s, shown as 205.
  const std::string later = RenderProgressLine({"f", 10, 1u << 30, 0.6, 0.5, ""}, 100);
  EXPECT_NE(later.find(" 205 MiB/s"), std::string::npos) << later;
}

// Narrow terminals (an 8-column one leaves 5): each line shrinks to what matters most,
// never past its width, never a cut figure.
TEST(ProgressLineTest, NarrowLinesStayReadable) {
  // The same job, run and read are drawn at each narrow width and compared whole.
  const ProgressState job{"sha-256 sample.bin", 42, 512u << 20, 1.0, 1.0, ""};
  // For the run, 215 of 512 MiB is 41.99%, shown as 41%: the figure is cut down, not rounded up.
  const RunState run{3, 6, 215u << 20, 512u << 20, 0};
  const std::uint64_t read = 215u << 20;
  struct Case {
    int columns;
    const char* job;
    const char* run;
    const char* read;
  } cases[] = {
      {4, "42%", "41%", "215M"},
      {5, "42%", "41%", "215M"},
      {8, "42%", "3/6 41%", "215M"},
      {11, "sha-... 42%", "3/6 41%", "215.0 MiB"},
      {14, "sha-256... 42%", "3/6 files 41%", "215.0 MiB"},
      {17, "sha-256 sa... 42%", "3/6 files 41%", "215.0 MiB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RenderProgressLine(job, c.columns), c.job) << c.columns;
    EXPECT_EQ(RenderRunLine(run, c.columns), c.run) << c.columns;
    EXPECT_EQ(RenderCopyLine("-", read, 0, c.columns), c.read) << c.columns;
  }
  const std::string longName(100, 'n');
  // Up to 100 columns no line may go past its width. Below 3 columns it may take 3, the width of a
  // bare percentage such as "42%".
  for (int columns = 0; columns <= 100; ++columns) {
    EXPECT_LE(Columns(RenderProgressLine({longName, 7, 3ull << 30, 2, 1, ""}, columns)),
              std::max(columns, 3))
        << columns;
    EXPECT_LE(Columns(RenderRunLine({1042, 2000, 521u << 20, 1000u << 20, 1e8}, columns)),
              std::max(columns, 3))
        << columns;
    EXPECT_LE(Columns(RenderCopyLine(longName, 1u << 30, 1e8, columns)), std::max(columns, 3))
        << columns;
  }
}

// Under 1024 bytes, sizes are whole bytes. Above that there is one decimal below 10 of a unit and
// none from 10 on. 1023.4 MiB stays "1023M" rather than becoming 1.0G.
TEST(ProgressLineTest, ShortSizes) {
  const std::pair<double, const char*> cases[] = {
      {0, "0B"},          {999, "999B"},       {1023, "1023B"},   {1024, "1.0K"},
      {1536, "1.5K"},     {10240, "10K"},      {215.4 * (1 << 20), "215M"},
      {1023.4 * (1 << 20), "1023M"}, {1.04 * (1 << 30), "1.0G"}, {3ull << 40, "3.0T"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ShortSize(bytes), text) << bytes;
}

// On a terminal that says it is dumb the line is drawn over itself with a carriage return
// and blanks: no escape sequence, and nothing of a longer line left behind.
TEST(ProgressLineTest, ADumbTerminalGetsNoEscapeSequences) {
  // TERM is saved so the end of the test can put it back, since setenv changes it for the whole
  // process.
  const char* saved = std::getenv("TERM");
  const std::string before = saved != nullptr ? saved : "";
  for (const char* term : {"dumb", "xterm-256color"}) {
    ::setenv("TERM", term, 1);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
      // The first frame is 29 columns. In the dumb case the second frame, 16 columns, is followed
      // by 13 blanks so nothing of the first remains. The first Clear writes 18 blanks between
      // carriage returns, the second writes nothing, and Erase writes two blanks.
      TerminalLine line(file);
      line.Draw("0/2 files [....]  0.0/1.0 GiB");
      line.Draw("1/2 files [##..]");
      line.Clear();
      line.Clear();  // nothing more: the line is empty
      line.Erase();  // always: the echo of ^C may stand on it
    }
    std::rewind(file);
    std::string written;
    for (int c; (c = std::fgetc(file)) != EOF;) written += static_cast<char>(c);
    std::fclose(file);
    if (std::string(term) == "dumb") {
      EXPECT_EQ(written, "\r0/2 files [....]  0.0/1.0 GiB"
                         "\r1/2 files [##..]             "
                         "\r" + std::string(16 + 2, ' ') + "\r"
                         "\r  \r");
    } else {
      // A terminal that is not dumb gets ESC [ K after each frame instead of padding blanks,
      // clearing to the end of the line.
      EXPECT_EQ(written, "\r0/2 files [....]  0.0/1.0 GiB\033[K"
                         "\r1/2 files [##..]\033[K"
                         "\r\033[K"
                         "\r\033[K");
    }
  }
  // Puts TERM back as it was, or removes it if it had not been set.
  if (saved != nullptr) {
    ::setenv("TERM", before.c_str(), 1);
  } else {
    ::unsetenv("TERM");
  }
}

TEST(ProgressLineTest, SizesAndTimes) {
  struct {
    double done, total;
    const char* text;
  } fractions[] = {
      {0, 900, "  0/900 B"},
      {215.0 * (1 << 20), 512.0 * (1 << 20), "215/512 MiB"},
      {0.27 * (1 << 30), 1.0 * (1 << 30), "0.27/1.00 GiB"},
      {5.4 * (1 << 30), 8.0 * (1 << 30), "5.40/8.00 GiB"},
      {16.5 * (1 << 20), 50.0 * (1 << 20), "16.5/50.0 MiB"},
  };
  // The done figure is padded to the width of the total: 0 of 900 B gives "  0/900 B". The unit
  // follows the total.
  for (const auto& c : fractions) EXPECT_EQ(DoneOfTotal(c.done, c.total), c.text);
  // Under 100 of a unit the rate shows one decimal, and from 100 none.
  EXPECT_EQ(HumanRate(56.3 * (1 << 20)), "56.3 MiB/s");
  EXPECT_EQ(HumanRate(412.4 * (1 << 20)), "412 MiB/s");
  EXPECT_EQ(HumanRate(1.24 * (1 << 30)), "1.2 GiB/s");
  EXPECT_EQ(HumanSize(0), "0 B");
  EXPECT_EQ(HumanSize(1023), "1023 B");
  EXPECT_EQ(HumanSize(1024), "1.0 KiB");
  EXPECT_EQ(HumanSize(1536.0 * 1024 * 1024), "1.5 GiB");
  // 0.4 s shows as 0:00. From an hour on, hours come first: 3723 s is 1:02:03.
  EXPECT_EQ(ClockTime(0.4), "0:00");
  EXPECT_EQ(ClockTime(754), "12:34");
  EXPECT_EQ(ClockTime(3723), "1:02:03");
}

// A private folder, removed with everything in it.
class TemporaryFolder {
 public:
  // TMPDIR is used only when it is an absolute path. mkdtemp fills in the XXXXXX in place. If it
  // fails, path_ stays empty, and TreeWalkTest's SetUp asserts on that.
  TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") +
                       "/cli-text-XXXXXX";
    if (::mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~TemporaryFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    // Gives the owner full rights on the top folder before removing the tree. Errors here are
    // ignored, as is a failure of remove_all.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  // Joins the folder's path and `name` with one '/'.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content) {
  // Binary mode writes the bytes as given. The temporary stream closes at the end of the
  // statement, so the file is complete before SetUp goes on.
  std::ofstream(path, std::ios::binary) << content;
}

// The walk over a tree of the awkward kinds: names whose bytewise order differs from a sort
// of whole paths ("a/x" before "a-b"), links to a file, a folder and nothing, a FIFO, an
// empty and a deep folder.
class TreeWalkTest : public testing::Test {
 protected:
  // Folders are made parents first, because mkdir does not create missing parents.
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    const std::string t = folder_ / "t";
    for (const char* sub : {"", "/a", "/c", "/d", "/d/e", "/d/e/f"}) {
      ASSERT_EQ(::mkdir((t + sub).c_str(), 0755), 0) << sub;
    }
    // Each file holds its own name. "B" and 0xff test bytewise order: an upper-case letter before
    // lower case, and a high byte last.
    for (const char* file : {"B", "a/x", "a-b", "a.txt", "b.txt", "d/e/f/g", "\xff"}) {
      WriteFile(t + "/" + file, file);
    }
    // Link targets are relative to the link's own folder: a/y reaches t/b.txt, link-dir reaches
    // t/a, and "dangling" reaches nothing.
    ASSERT_EQ(::symlink("../b.txt", (t + "/a/y").c_str()), 0);
    ASSERT_EQ(::symlink("a", (t + "/link-dir").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (t + "/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((t + "/fifo").c_str(), 0600), 0);
  }

  std::vector<std::string> Walk(const std::vector<std::string>& names, bool recursive) {
    std::vector<std::string> seen;
    for (const WalkEntry& entry : ExpandArguments(names, recursive)) {
      // A failed entry is written as its name, " !" and its errno, so the expectations can compare
      // plain strings.
      seen.push_back(entry.error == 0 ? entry.name : entry.name + " !" + std::to_string(entry.error));
    }
    return seen;
  }

  TemporaryFolder folder_;
};

TEST_F(TreeWalkTest, FilesInBytewiseOrderNamedAsFindNamesThem) {
  using V = std::vector<std::string>;
  const std::string t = folder_ / "t";
  // Inside a walk, a/y (a link to a file) is listed. The link to a folder, the dangling link, the
  // FIFO and the empty folder c give nothing.
  const auto below = [](const std::string& top) {
    // Depth first, each folder's names in strcmp order: 'B' < 'a' < "a-b" < "a.txt" < 0xff.
    return V{top + "B", top + "a/x", top + "a/y", top + "a-b", top + "a.txt", top + "b.txt",
             top + "d/e/f/g", top + "\xff"};
  };
  struct {
    const char* what;
    V names;
    bool recursive;
    V expected;
  } cases[] = {
      {"a folder", {t}, true, below(t + "/")},
      {"a slash of the user's is kept, none added", {t + "/"}, true, below(t + "/")},
      {"two slashes stay", {t + "//"}, true, below(t + "//")},
      {"a link named by the user is walked", {t + "/link-dir"}, true,
       {t + "/link-dir/x", t + "/link-dir/y"}},
      {"operands keep their order", {t + "/d", "-", t + "/b.txt", t + "/gone"}, true,
       {t + "/d/e/f/g", "-", t + "/b.txt", t + "/gone"}},
      {"an empty folder gives nothing", {t + "/c"}, true, {}},
      {"without -r a folder is an operand like any other", {t, t + "/fifo"}, false,
       {t, t + "/fifo"}},
  };
  // The message names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(Walk(c.names, c.recursive), c.expected) << c.what;
}

TEST_F(TreeWalkTest, TheVisitorEndsTheWalk) {
  int visited = 0;
  // The visitor returns false on its third call, so the walk stops at 3 of the 16 entries the two
  // copies of the tree offer. WalkArguments returns false when stopped early and true when every
  // entry was visited.
  EXPECT_FALSE(WalkArguments({folder_ / "t", folder_ / "t"}, true,
                             [&visited](const WalkEntry&) { return ++visited < 3; }));
  EXPECT_EQ(visited, 3);
  EXPECT_TRUE(WalkArguments({folder_ / "t"}, true, [](const WalkEntry&) { return true; }));
}

TEST_F(TreeWalkTest, AFolderThatCannotBeReadIsAnEntryAndTheWalkGoesOn) {
  // Root can read a folder whatever its mode, so the EACCES this test needs would never come.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder (cli_test.py runs as nobody)";
  const std::string t = folder_ / "t";
  // With d/e unreadable, walking d gives one entry for d/e carrying EACCES in place of its file,
  // and b.txt still follows it.
  ASSERT_EQ(::chmod((t + "/d/e").c_str(), 0), 0);
  const std::vector<WalkEntry> entries = ExpandArguments({t + "/d", t + "/b.txt"}, true);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, t + "/d/e");
  EXPECT_EQ(entries[0].error, EACCES);
  EXPECT_EQ(WalkFailureMessage(entries[0]),
            t + "/d/e: cannot read the folder: " + std::strerror(EACCES));
  EXPECT_EQ(entries[1].name, t + "/b.txt");
  EXPECT_EQ(entries[1].error, 0);
}

TEST(WalkFailureMessageTest, NamesAreQuotedForAShell) {
  // A name with a blank is quoted for a shell in the message, as QuoteForMessage does.
  EXPECT_EQ(WalkFailureMessage({"a b", EACCES}),
            "'a b': cannot read the folder: "s + std::strerror(EACCES));
}

}  // namespace
}  // namespace quvcli
