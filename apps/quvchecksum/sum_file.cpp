#include "sum_file.h"

#include <charconv>

namespace quvcli {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool AllHex(std::string_view text) {
  for (char c : text) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

// A digest of exactly `digits` hexadecimal digits, in either case; stored in lower case.
bool ReadDigest(std::string_view text, std::size_t digits, std::string& digest) {
  if (text.size() != digits || !AllHex(text)) return false;
  digest.assign(text);
  for (char& c : digest) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return true;
}

// Tags of the command's algorithms as older rhash versions wrote them.
const Algorithm* FindTagAlias(std::string_view tag) {
  if (tag == "SHA-256") return FindAlgorithm("sha-256");
  if (tag == "SHA-1") return FindAlgorithm("sha-1");
  return nullptr;
}

// Tags that coreutils' cksum, rhash, b3sum's peers and xxhsum write for algorithms the
// command does not have, with the name a message gives them.
struct ForeignTag {
  std::string_view tag;
  std::string_view name;
};
constexpr ForeignTag kForeignTags[] = {
    {"SHA224", "SHA224"},       {"SHA-224", "SHA224"},
    {"SHA384", "SHA384"},       {"SHA-384", "SHA384"},
    {"SHA512", "SHA512"},       {"SHA-512", "SHA512"},
    {"SHA3-224", "SHA3-224"},   {"SHA3-256", "SHA3-256"},
    {"SHA3-384", "SHA3-384"},   {"SHA3-512", "SHA3-512"},
    {"BLAKE2b", "BLAKE2b"},     {"BLAKE2s", "BLAKE2s"},
    {"BLAKE3", "BLAKE3"},       {"SM3", "SM3"},
    {"MD4", "MD4"},             {"RMD160", "RMD160"},
    {"RIPEMD-160", "RMD160"},   {"TIGER", "TIGER"},
    {"TTH", "TTH"},             {"BTIH", "BTIH"},
    {"ED2K", "ED2K"},           {"AICH", "AICH"},
    {"WHIRLPOOL", "WHIRLPOOL"}, {"GOST", "GOST94"},
    {"GOST94", "GOST94"},       {"GOST-CRYPTOPRO", "GOST94-CRYPTOPRO"},
    {"GOST94-CRYPTOPRO", "GOST94-CRYPTOPRO"},
    {"GOST12-256", "GOST12-256"}, {"GOST12-512", "GOST12-512"},
    {"HAS-160", "HAS-160"},     {"EDON-R256", "EDON-R256"},
    {"EDON-R512", "EDON-R512"}, {"CRC32C", "CRC32C"},
    {"SNEFRU-128", "SNEFRU-128"}, {"SNEFRU-256", "SNEFRU-256"},
    {"XXH32", "XXH32"},         {"XXH64", "XXH64"},
    {"XXH3", "XXH3"},           {"XXH128", "XXH128"},
};

// The name of a foreign algorithm's tag; empty when the tag is not one.
std::string_view ForeignAlgorithm(std::string_view tag) {
  for (const ForeignTag& foreign : kForeignTags) {
    if (tag == foreign.tag) return foreign.name;
  }
  // cksum -a blake2b -l 256 writes "BLAKE2b-256".
  for (std::string_view family : {"BLAKE2b-", "BLAKE2s-"}) {
    if (tag.size() > family.size() && tag.substr(0, family.size()) == family &&
        tag.find_first_not_of("0123456789", family.size()) == std::string_view::npos) {
      return tag;
    }
  }
  return {};
}

// Untagged lines of algorithms the command does not have, known by their digests' length:
// what sha224sum, sha384sum and sha512sum write (b2sum's lines have SHA512's length).
std::string_view ForeignAlgorithmOfLength(std::size_t digits) {
  switch (digits) {
    case 56:
      return "SHA224";
    case 96:
      return "SHA384";
    case 128:
      return "SHA512";
    default:
      return {};
  }
}

// The algorithm of an untagged line without -a, known by its digest's length as rhash knows
// it: sha256sum's, sha1sum's and md5sum's lines. Eight digits fit four algorithms: those
// lines need -a.
const Algorithm* AlgorithmOfLength(std::size_t digits) {
  switch (digits) {
    case 40:
      return FindAlgorithm("sha-1");
    case 32:
      return FindAlgorithm("md5");
    default:
      return &DefaultAlgorithm();
  }
}

// "(NAME) = DIGEST" after a tag: `rest` follows the '(', the name ends at the last ')'.
bool SplitTagged(std::string_view rest, bool escaped, std::string& name, std::string_view& digest) {
  const std::size_t close = rest.rfind(')');
  if (close == std::string_view::npos) return false;
  if (escaped) {
    if (!UnescapeFileName(rest.substr(0, close), name)) return false;
  } else {
    name.assign(rest.substr(0, close));
  }
  std::size_t at = close + 1;
  while (at < rest.size() && IsBlank(rest[at])) ++at;
  if (at == rest.size() || rest[at] != '=') return false;
  ++at;
  while (at < rest.size() && IsBlank(rest[at])) ++at;
  digest = rest.substr(at);
  return true;
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

constexpr std::string_view kHashdeepMark = "%%%% ";

}  // namespace

bool UnescapeFileName(std::string_view escaped, std::string& name) {
  name.clear();
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\') {
      name += escaped[i];
      continue;
    }
    if (++i == escaped.size()) return false;
    switch (escaped[i]) {
      case '\\':
        name += '\\';
        break;
      case 'n':
        name += '\n';
        break;
      case 'r':
        name += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

SumFileParser::SumFileParser(const Algorithm* forced) : forced_(forced) {}

SumLineKind SumFileParser::Parse(std::string_view line, SumLine& out) {
  out.entries.clear();
  out.size.reset();
  out.unsupported.clear();
  out.kind = ParseLine(line, out);
  if (out.kind != SumLineKind::kEntry) out.entries.clear();
  return out.kind;
}

SumLineKind SumFileParser::ParseLine(std::string_view line, SumLine& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#' || line.front() == ';') return SumLineKind::kIgnored;
  // A NUL would cut the name short on its way to the file system.
  if (line.find('\0') != std::string_view::npos) return SumLineKind::kMalformed;

  if (line.substr(0, kHashdeepMark.size()) == kHashdeepMark) {
    return ParseHashdeepHeader(line.substr(kHashdeepMark.size()));
  }
  if (!columns_.empty()) return ParseHashdeepRow(line, out);

  std::size_t at = 0;
  while (at < line.size() && IsBlank(line[at])) ++at;
  const bool escaped = at < line.size() && line[at] == '\\';
  if (escaped) ++at;

  // A tag comes where a digest would: after the blanks that may start the line and the
  // backslash. rhash pads its tags with blanks to line the names up: "MD5   (a) = ...".
  {
    const std::size_t tagEnd = line.find_first_of(" (", at);
    if (tagEnd != std::string_view::npos && tagEnd > at) {
      const std::string_view tag = line.substr(at, tagEnd - at);
      std::size_t open = tagEnd;
      while (open < line.size() && line[open] == ' ') ++open;
      if (open < line.size() && line[open] == '(') {
        const Algorithm* tagged = FindAlgorithmByTag(tag);
        if (tagged == nullptr) tagged = FindTagAlias(tag);
        if (tagged != nullptr) {
          if (forced_ != nullptr && forced_ != tagged) return SumLineKind::kMalformed;
          SumEntry& entry = out.entries.emplace_back();
          entry.algorithm = tagged;
          return ParseTagged(line.substr(open + 1), escaped, entry) ? SumLineKind::kEntry
                                                                    : SumLineKind::kMalformed;
        }
        if (const std::string_view foreign = ForeignAlgorithm(tag); !foreign.empty()) {
          std::string name;
          std::string_view digest;
          if (!SplitTagged(line.substr(open + 1), escaped, name, digest) || digest.empty()) {
            return SumLineKind::kMalformed;
          }
          for (char c : digest) {
            if (!IsAlphanumeric(c)) return SumLineKind::kMalformed;  // hex, or TTH's base32
          }
          out.unsupported.assign(foreign);
          return SumLineKind::kUnsupported;
        }
      }
    }
  }

  SumEntry entry;
  if (ParseUntagged(line, at, escaped, entry)) {
    out.entries.push_back(std::move(entry));
    return SumLineKind::kEntry;
  }
  // "DIGEST  NAME" of sha512sum and the like.
  std::size_t end = at;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  if (end + 1 < line.size() && AllHex(line.substr(at, end - at))) {
    if (const std::string_view foreign = ForeignAlgorithmOfLength(end - at); !foreign.empty()) {
      out.unsupported.assign(foreign);
      return SumLineKind::kUnsupported;
    }
  }
  if (ParseSfv(line, entry)) {
    out.entries.push_back(std::move(entry));
    return SumLineKind::kEntry;
  }
  return SumLineKind::kMalformed;
}

// `rest` follows the '(' of "TAG (NAME) = DIGEST"; the name ends at the last ')'.
bool SumFileParser::ParseTagged(std::string_view rest, bool escaped, SumEntry& entry) const {
  std::string_view digest;
  if (!SplitTagged(rest, escaped, entry.fileName, digest)) return false;
  return ReadDigest(digest, entry.algorithm->hexDigits, entry.digest);
}

bool SumFileParser::ParseUntagged(std::string_view line, std::size_t at, bool escaped,
                                  SumEntry& entry) {
  std::size_t end = at;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  if (end == line.size()) return false;  // no blank after the digest
  entry.algorithm = forced_ != nullptr ? forced_ : AlgorithmOfLength(end - at);
  if (!ReadDigest(line.substr(at, end - at), entry.algorithm->hexDigits, entry.digest)) {
    return false;
  }
  at = end + 1;

  // "DIGEST  NAME" or "DIGEST *NAME" has a blank or '*' before the name; "DIGEST NAME" has
  // not. Once a file has used one form, the other is refused, so that a name starting with a
  // blank or '*' cannot be read the wrong way.
  entry.binary = false;
  const std::size_t left = line.size() - at;
  if (left <= 1 || (line[at] != ' ' && line[at] != '*')) {
    if (separator_ == NameSeparator::kTwoCharacters) return false;
    separator_ = NameSeparator::kOneBlank;
  } else if (separator_ != NameSeparator::kOneBlank) {
    separator_ = NameSeparator::kTwoCharacters;
    entry.binary = line[at] == '*';
    ++at;
  }
  const std::string_view name = line.substr(at);
  if (escaped) return UnescapeFileName(name, entry.fileName);
  entry.fileName.assign(name);
  return true;
}

// "NAME CRC32": the name is everything before the blanks ahead of the last eight digits;
// SFV has no escapes. Read only for CRC-32, or when no algorithm was given.
bool SumFileParser::ParseSfv(std::string_view line, SumEntry& entry) const {
  const Algorithm& crc32 = *FindAlgorithm("crc32");
  if (forced_ != nullptr && forced_ != &crc32) return false;
  constexpr std::size_t kDigits = 8;
  if (line.size() < kDigits + 2) return false;
  std::size_t nameEnd = line.size() - kDigits;
  if (!IsBlank(line[nameEnd - 1])) return false;
  while (nameEnd > 0 && IsBlank(line[nameEnd - 1])) --nameEnd;
  if (nameEnd == 0) return false;
  if (!ReadDigest(line.substr(line.size() - kDigits), kDigits, entry.digest)) return false;
  entry.algorithm = &crc32;
  entry.binary = false;
  entry.fileName.assign(line.substr(0, nameEnd));
  return true;
}

// "%%%% HASHDEEP-1.0" starts a hashdeep file, "%%%% size,md5,sha256,filename" names its
// columns. Anything else after the mark is not hashdeep's.
SumLineKind SumFileParser::ParseHashdeepHeader(std::string_view header) {
  if (header == "HASHDEEP-1.0") {
    hashdeep_ = true;
    columns_.clear();
    return SumLineKind::kIgnored;
  }
  if (!hashdeep_) return SumLineKind::kMalformed;
  std::vector<HashdeepColumn> columns;
  bool valid = true;
  for (;;) {
    const std::size_t comma = header.find(',');
    const std::string_view name = header.substr(0, comma);
    HashdeepColumn column{Column::kOther, nullptr, UpperAscii(name)};
    if (name == "size") {
      column.kind = Column::kSize;
    } else if (name == "filename") {
      column.kind = Column::kFileName;
    } else if (name == "md5" || name == "sha1" || name == "sha256") {
      column.kind = Column::kDigest;
      column.algorithm = FindAlgorithm(name);
    }
    for (const HashdeepColumn& before : columns) {
      if (before.kind == column.kind && before.name == column.name) valid = false;  // twice
    }
    if (name.empty()) valid = false;
    columns.push_back(std::move(column));
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  // The name is the last column, as it may hold commas.
  if (!valid || columns.back().kind != Column::kFileName) {
    columns_.clear();
    return SumLineKind::kMalformed;
  }
  columns_ = std::move(columns);
  return SumLineKind::kIgnored;
}

SumLineKind SumFileParser::ParseHashdeepRow(std::string_view line, SumLine& out) const {
  std::string_view unsupported;
  std::string fileName;
  for (const HashdeepColumn& column : columns_) {
    if (column.kind == Column::kFileName) {
      fileName.assign(line);
      break;
    }
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return SumLineKind::kMalformed;
    const std::string_view field = line.substr(0, comma);
    line.remove_prefix(comma + 1);
    switch (column.kind) {
      case Column::kSize: {
        std::uint64_t size = 0;
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), size);
        if (field.empty() || error != std::errc() || end != field.data() + field.size()) {
          return SumLineKind::kMalformed;
        }
        out.size = size;
        break;
      }
      case Column::kDigest: {
        if (forced_ != nullptr && forced_ != column.algorithm) {
          if (!AllHex(field)) return SumLineKind::kMalformed;
          break;
        }
        SumEntry& entry = out.entries.emplace_back();
        entry.algorithm = column.algorithm;
        if (!ReadDigest(field, column.algorithm->hexDigits, entry.digest)) {
          return SumLineKind::kMalformed;
        }
        break;
      }
      case Column::kOther:
        if (unsupported.empty()) unsupported = column.name;
        break;
      case Column::kFileName:
        break;
    }
  }
  if (fileName.empty()) return SumLineKind::kMalformed;
  // Columns the command does not have are left aside, as long as one it has remains.
  if (out.entries.empty()) {
    if (forced_ != nullptr || unsupported.empty()) return SumLineKind::kMalformed;
    out.unsupported.assign(unsupported);
    return SumLineKind::kUnsupported;
  }
  for (SumEntry& entry : out.entries) entry.fileName = fileName;
  return SumLineKind::kEntry;
}

}  // namespace quvcli
