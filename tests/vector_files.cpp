/*
 * Parses two known-answer formats into memory: .vec tables, whose commands line fixes how many
 * expected values every later row must carry, and response files, where each MD line emits the
 * message built from the latest Len and Msg lines. Both readers throw when the file cannot be
 * opened.
 */
#include "vector_files.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "test_files.h"

namespace quvtest {
namespace {

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  // Strips spaces, tabs and carriage returns from both ends: "  ab \r" gives "ab", and a line of
  // only whitespace gives empty.
  return text.substr(first, last - first + 1);
}

std::string ParseInput(const std::string& spec) {
  if (spec == "empty") return {};
  if (spec.starts_with("text:")) return spec.substr(5);
  if (spec.starts_with("hex:")) return FromHex(spec.substr(4));
  if (spec.starts_with("repeat:")) {
    const auto star = spec.find('*');
    // The hex between "repeat:" and '*' gives the byte and the number after '*' the count, so
    // "repeat:61*3" gives "aaa"; only the first decoded byte is used.
    const std::string byte = FromHex(spec.substr(7, star - 7));
    return std::string(std::stoul(spec.substr(star + 1)), byte.at(0));
  }
  throw std::runtime_error("unknown input form: " + spec);
}

std::ifstream OpenOrThrow(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  return in;
}

}  // namespace

VectorTable ReadVectorTable(const std::string& path) {
  std::ifstream in = OpenOrThrow(path);
  VectorTable table;
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    // Blank lines and lines starting with '#' are skipped.
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with("commands:")) {
      std::istringstream words(line.substr(9));
      for (std::string word; words >> word;) table.commands.push_back(word);
      continue;
    }
    std::istringstream fields(line);
    VectorRow row;
    std::string field;
    std::getline(fields, field, '|');
    row.label = Trim(field);
    row.input = ParseInput(row.label);
    while (std::getline(fields, field, '|')) row.expected.push_back(Trim(field));
    // The commands line must come before the rows; a row read while commands is empty is accepted
    // only if it has no values.
    if (row.expected.size() != table.commands.size()) {
      throw std::runtime_error(path + ": wrong number of values in: " + line);
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

std::vector<DigestVector> ReadResponseFile(const std::string& path) {
  std::ifstream in = OpenOrThrow(path);
  std::vector<DigestVector> vectors;
  std::size_t bits = 0;
  std::string message;
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.starts_with("Len = ")) {
      bits = std::stoul(line.substr(6));
    } else if (line.starts_with("Msg = ")) {
      message = FromHex(line.substr(6));
      // Truncating to bits / 8 bytes also cuts any longer Msg, so Len = 8 keeps only its first
      // byte.
      message.resize(bits / 8);  // "Len = 0" comes with the placeholder message 00
    } else if (line.starts_with("MD = ")) {
      std::string digest = line.substr(5);
      // Lower-cased so the digest compares equal with lower-case hexadecimal output.
      std::transform(digest.begin(), digest.end(), digest.begin(), ::tolower);
      vectors.push_back({message, digest});
    }
  }
  return vectors;
}

}  // namespace quvtest
