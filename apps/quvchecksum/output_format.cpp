/*
 * Builds the text quvchecksum writes about a file name: checksum lines and --check result lines,
 * which get a leading backslash and escapes when the name needs them, plus quoted names for
 * messages and plain names for a terminal. QuoteForMessage and PrintableName step through a name
 * with Utf8SequenceLength. They keep each valid sequence whole and handle any other byte, control
 * or not UTF-8, one byte at a time. ChecksumLine and CheckResultLine call EscapeFileName only when
 * HasAnyOf finds a byte that calls for it.
 */
#include "output_format.h"

#include <cstdio>

namespace quvcli {
namespace {

bool HasAnyOf(std::string_view text, std::string_view characters) {
  return text.find_first_of(characters) != std::string_view::npos;
}

// The length of the UTF-8 sequence at `at`, or 0 when the bytes there are not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned minimum = 0;
  unsigned code = 0;
  // ASCII bytes count as one, control ones too; callers reject those themselves.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, code = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, code = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is not one.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    // For E2 82 AC the lead gives 0x2, then 0x82, then 0x20AC, a valid three-byte U+20AC.
    code = (code << 6) | (next & 0x3Fu);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if (code < minimum || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  // C1 control characters are as unprintable as the C0 ones.
  if (code >= 0x80 && code < 0xA0) return 0;
  return length;
}

// Any other byte, including every byte of 0x80 and above, makes QuoteForMessage quote the whole
// name.
bool IsPlainForShell(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' ||
         c == '+' || c == ',' || c == '-' || c == '.' || c == '/' || c == ':' || c == '@' ||
         c == '_';
}

std::string DollarEscape(unsigned char c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default: {
      char octal[8];
      // Three octal digits, e.g. 0xFF gives \377; backslash, digits and the terminator fit in the
      // buffer.
      std::snprintf(octal, sizeof(octal), "\\%03o", static_cast<unsigned>(c));
      return octal;
    }
  }
}

}  // namespace

std::string EscapeFileName(std::string_view name) {
  std::string escaped;
  escaped.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string ChecksumLine(LineStyle style, const Algorithm& algorithm, std::string_view digest,
                         std::string_view name, bool zeroTerminated) {
  // With --zero the line ends in NUL, so a newline in the name cannot split it and nothing is
  // escaped; otherwise the leading backslash tells a reader that the name is escaped.
  const bool escape = !zeroTerminated && HasAnyOf(name, "\\\n\r");
  const std::string shown = escape ? EscapeFileName(name) : std::string(name);
  std::string line = escape ? "\\" : "";
  if (style == LineStyle::kTagged) {
    line.append(algorithm.tag).append(" (").append(shown).append(") = ").append(digest);
  } else {
    // kGnuBinary puts '*' before the name; the other gnu style puts two spaces there.
    line.append(digest).append(style == LineStyle::kGnuBinary ? " *" : "  ").append(shown);
  }
  return line;
}

std::string CheckResultLine(std::string_view name, std::string_view result) {
  // Only a newline turns escaping on; once it is on, EscapeFileName also rewrites backslashes and
  // carriage returns.
  const bool escape = HasAnyOf(name, "\n");
  std::string line = escape ? "\\" : "";
  line.append(escape ? EscapeFileName(name) : std::string(name));
  return line.append(": ").append(result);
}

std::string QuoteForMessage(std::string_view name) {
  // An empty name is never plain, so it comes back as ''.
  bool plain = !name.empty();
  for (char c : name) plain = plain && IsPlainForShell(static_cast<unsigned char>(c));
  if (plain) return std::string(name);

  // Runs of printable text go inside '...'; anything else leaves the quotes as $'\ooo'.
  std::string quoted;
  bool inQuotes = false;
  auto openQuotes = [&] {
    if (!inQuotes) quoted += '\'';
    inQuotes = true;
  };
  auto closeQuotes = [&] {
    if (inQuotes) quoted += '\'';
    inQuotes = false;
  };
  for (std::size_t at = 0; at < name.size();) {
    const auto c = static_cast<unsigned char>(name[at]);
    const std::size_t length = Utf8SequenceLength(name, at);
    // A quote cannot stand inside '...', so "it's" becomes 'it'\''s'.
    if (c == '\'') {
      closeQuotes();
      quoted += "\\'";
      ++at;
    } else if (length == 0 || c < 0x20 || c == 0x7F) {
      closeQuotes();
      quoted.append("$'").append(DollarEscape(c)).append("'");
      ++at;
    } else {
      openQuotes();
      quoted.append(name.substr(at, length));
      at += length;
    }
  }
  closeQuotes();
  // The result is empty only for an empty name.
  return quoted.empty() ? "''" : quoted;
}

std::string PrintableName(std::string_view name) {
  std::string shown;
  for (std::size_t at = 0; at < name.size();) {
    const auto c = static_cast<unsigned char>(name[at]);
    const std::size_t length = Utf8SequenceLength(name, at);
    if (length == 0 || c < 0x20 || c == 0x7F) {
      shown += '?';
      ++at;
    } else {
      shown.append(name.substr(at, length));
      at += length;
    }
  }
  return shown;
}

}  // namespace quvcli
