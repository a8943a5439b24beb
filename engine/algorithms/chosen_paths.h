#pragma once
// The code path each algorithm uses in this process (code_path.h), in the order of the job's
// selector, for the debug channel, tests and benchmarks.

#include <array>

namespace quvsum {

struct ChosenPath {
  const char* algorithm;  // "Adler-32", "CRC-32", "SHA-256", "SHA-1", "MD5", "MD5_32", "QUV32"
  const char* path;       // the chosen path's name, e.g. "x86-sha" or "portable"
};

// Chooses every algorithm's path, if that has not happened yet, and names them.
std::array<ChosenPath, 7> ChosenPaths();

// Chooses every path now, the hashing lanes' too, and when QUVSUM_DEBUG_PATHS is 1 writes
// to standard error one line per algorithm, "<algorithm> path: <name> \n", then one per lane
// manager, "<algorithm> lanes path: <name> \n" (MD5, SHA-1, SHA-256), and the back end a
// batch reader left to choose takes, "Batch I/O path: io_uring \n" or "... plain \n". The
// engine does this when it is loaded, so the choice (and the reading of
// QUVSUM_FORCE_PORTABLE) is made before any worker thread exists.
void ChoosePathsAndReport();

}  // namespace quvsum
