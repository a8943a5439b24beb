#pragma once
// The two things quvchecksum does: print checksums, and check them against sum files. Each
// returns the command's exit status.

#include <cstdio>

#include "checksum_host.h"
#include "options.h"

namespace quvcli {

enum ExitStatus {
  kExitSuccess = 0,
  // A file could not be read, a checksum did not match, bad usage, or a sum file without
  // a properly formatted line (or, with --strict, with an improperly formatted one): the
  // statuses of sha256sum.
  kExitFailure = 1,
};

// 128 + the signal, as a shell reports a command that a signal ended.
constexpr int ExitStatusForSignal(int signal) {
  return 128 + signal;
}

// `progressBar`: standard error is a terminal that may show bars.
int ComputeChecksums(ChecksumHost& host, const Options& options, bool progressBar,
                     std::FILE* out);
int CheckChecksums(ChecksumHost& host, const Options& options, bool progressBar,
                   std::FILE* out);

}  // namespace quvcli
