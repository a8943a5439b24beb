#include "sum_file.h"

namespace quvcli {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A digest of exactly `digits` hexadecimal digits, in either case; stored in lower case.
bool ReadDigest(std::string_view text, std::size_t digits, std::string& digest) {
  if (text.size() != digits) return false;
  digest.clear();
  for (char c : text) {
    if (!IsHexDigit(c)) return false;
    digest += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return true;
}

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

SumLineKind SumFileParser::Parse(std::string_view line, SumEntry& entry) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return SumLineKind::kIgnored;
  // A NUL would cut the name short on its way to the file system.
  if (line.find('\0') != std::string_view::npos) return SumLineKind::kMalformed;

  std::size_t at = 0;
  while (at < line.size() && IsBlank(line[at])) ++at;
  const bool escaped = at < line.size() && line[at] == '\\';
  if (escaped) ++at;

  // A tag is looked for only at the very start of the line (after the backslash).
  if (at == (escaped ? 1u : 0u)) {
    const std::size_t tagEnd = line.find_first_of(" (", at);
    if (tagEnd != std::string_view::npos) {
      const Algorithm* tagged = FindAlgorithmByTag(line.substr(at, tagEnd - at));
      if (tagged != nullptr) {
        std::size_t open = tagEnd;
        if (line[open] == ' ') ++open;
        if (open < line.size() && line[open] == '(') {
          if (forced_ != nullptr && forced_ != tagged) return SumLineKind::kMalformed;
          entry.algorithm = tagged;
          entry.binary = false;
          return ParseTagged(line.substr(open + 1), escaped, entry) ? SumLineKind::kEntry
                                                                    : SumLineKind::kMalformed;
        }
      }
    }
  }
  return ParseUntagged(line, at, escaped, entry) ? SumLineKind::kEntry : SumLineKind::kMalformed;
}

// `rest` follows the '(' of "TAG (NAME) = DIGEST"; the name ends at the last ')'.
bool SumFileParser::ParseTagged(std::string_view rest, bool escaped, SumEntry& entry) const {
  const std::size_t close = rest.rfind(')');
  if (close == std::string_view::npos) return false;
  const std::string_view name = rest.substr(0, close);
  if (escaped) {
    if (!UnescapeFileName(name, entry.fileName)) return false;
  } else {
    entry.fileName.assign(name);
  }
  std::size_t at = close + 1;
  while (at < rest.size() && IsBlank(rest[at])) ++at;
  if (at == rest.size() || rest[at] != '=') return false;
  ++at;
  while (at < rest.size() && IsBlank(rest[at])) ++at;
  return ReadDigest(rest.substr(at), entry.algorithm->hexDigits, entry.digest);
}

bool SumFileParser::ParseUntagged(std::string_view line, std::size_t at, bool escaped,
                                  SumEntry& entry) {
  entry.algorithm = forced_ != nullptr ? forced_ : &DefaultAlgorithm();
  std::size_t end = at;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  if (end == line.size()) return false;  // no blank after the digest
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

}  // namespace quvcli
