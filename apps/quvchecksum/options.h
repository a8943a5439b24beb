#pragma once
// The command line of quvchecksum, read with getopt_long as coreutils' sha256sum reads its
// own: options and names may mix, "--" ends the options, long options may be abbreviated.

#include <optional>
#include <string>
#include <vector>

#include "algorithm_table.h"

namespace quvcli {

enum class Mode { kCompute, kCheck, kHelp, kVersion, kAbout };

struct Options {
  Mode mode = Mode::kCompute;
  const Algorithm* algorithm = &DefaultAlgorithm();  // the first of `algorithms`
  bool algorithmGiven = false;                       // -a was given
  bool all = false;  // --all: the seven algorithms, as tagged lines
  // What -a chose (repeated, or with commas), in the fixed order of Algorithms(), each once.
  std::vector<const Algorithm*> algorithms{&DefaultAlgorithm()};
  // -j: files read at the same time by the engine's threads; 0 until given, then the CPUs
  // this process may run on (see DefaultJobs).
  int jobs = 0;
  bool tag = false;
  bool binary = false;
  bool zero = false;
  bool progress = true;  // false with --no-progress
  bool recursive = false;  // -r: the regular files below folder operands
  // --check
  bool quiet = false;
  bool status = false;
  bool strict = false;
  bool warn = false;
  bool ignoreMissing = false;

  std::vector<std::string> texts;  // -s TEXT, in the order given
  std::vector<std::string> names;  // FILEs, or SUMFILEs with --check
};

struct UsageError {
  std::string message;  // without the program's name
};

struct ParsedArguments {
  std::optional<Options> options;
  std::optional<UsageError> error;
};

ParsedArguments ParseArguments(int argc, char** argv);

// The CPUs the process may run on (its affinity mask), at least 1.
int DefaultJobs();

// The text of --help and of --version.
std::string HelpText();
std::string VersionText(const std::string& controlName);

}  // namespace quvcli
