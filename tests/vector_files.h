#pragma once
// Readers for the known-answer files: our own .vec tables and the NIST/RFC .rsp files.

#include <string>
#include <vector>

namespace quvtest {

struct VectorRow {
  std::string label;                  // the input as the file writes it
  std::string input;                  // the bytes
  std::vector<std::string> expected;  // one per command, in the order of `commands`
};

struct VectorTable {
  std::vector<std::string> commands;
  std::vector<VectorRow> rows;
};

// A .vec table: "commands: A B ..." then "INPUT | EXPECTED-A | EXPECTED-B ..." lines, where
// INPUT is empty, text:TEXT, hex:BYTES or repeat:BYTE*COUNT.
VectorTable ReadVectorTable(const std::string& path);

struct DigestVector {
  std::string message;
  std::string digest;  // lower-case hexadecimal
};

// A byte-oriented CAVS response file (or the RFC 1321 suite in the same form):
// "Len = BITS", "Msg = HEX", "MD = HEX".
std::vector<DigestVector> ReadResponseFile(const std::string& path);

}  // namespace quvtest
