#pragma once
// The two things quvchecksum does: print checksums, and check them against sum files. Each
// returns the command's exit status.

#include <cstdio>

#include "checksum_host.h"
#include "options.h"

namespace quvcli {

enum ExitStatus {
  kExitSuccess = 0,
  kExitFailure = 1,  // a file could not be read, or a checksum did not match
  kExitTrouble = 2,  // bad usage, or a sum file without one properly formatted line
};

// 128 + the signal, as a shell reports a command that a signal ended.
constexpr int ExitStatusForSignal(int signal) {
  return 128 + signal;
}

int ComputeChecksums(ChecksumHost& host, const Options& options, std::FILE* out);
int CheckChecksums(ChecksumHost& host, const Options& options, std::FILE* out);

}  // namespace quvcli
