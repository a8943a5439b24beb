#pragma once
// Checks shared by the tests of the engine's file runs.

#include <cstdint>
#include <string>
#include <string_view>

namespace quvtest {

// The engine's CRC-32 of `data`, as a file run writes it.
std::string Crc32Text(std::string_view data);

// A SHA-256 file run of `path` whose reads fail fails as a whole: the read error's line on
// standard output, the output buffer untouched, and the progress at the `bytesDone` of the
// whole blocks before the error.
void ExpectRunFailsOnItsReads(const std::string& path, std::uint64_t bytesDone);

}  // namespace quvtest
