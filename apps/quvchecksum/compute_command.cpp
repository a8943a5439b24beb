// quvchecksum [FILE]...: one line per file (per file and algorithm with --all); with -r the
// files below folder operands (tree_walk.h).

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "output_format.h"
#include "tree_walk.h"

namespace quvcli {
namespace {

std::vector<const Algorithm*> ChosenAlgorithms(const Options& options) {
  if (!options.all) return {options.algorithm};
  std::vector<const Algorithm*> all;
  for (const Algorithm& algorithm : Algorithms()) all.push_back(&algorithm);
  return all;
}

LineStyle StyleOf(const Options& options) {
  if (options.tag || options.all) return LineStyle::kTagged;
  return options.binary ? LineStyle::kGnuBinary : LineStyle::kGnu;
}

void WriteLine(std::FILE* out, const std::string& line, bool zero) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc(zero ? '\0' : '\n', out);
  std::fflush(out);
}

}  // namespace

int ComputeChecksums(ChecksumHost& host, const Options& options, std::FILE* out) {
  const std::vector<const Algorithm*> algorithms = ChosenAlgorithms(options);
  const LineStyle style = StyleOf(options);

  for (const std::string& text : options.texts) {
    for (const Algorithm* algorithm : algorithms) {
      const std::string digest = host.TextChecksum(*algorithm, text);
      WriteLine(out, ChecksumLine(style, *algorithm, digest, '"' + text + '"', options.zero),
                options.zero);
    }
  }

  std::vector<std::string> names = options.names;
  if (names.empty() && options.texts.empty()) names.emplace_back("-");
  int status = kExitSuccess;
  int stopped = 0;  // the stop signal that ended the run
  WalkArguments(names, options.recursive, [&](const WalkEntry& entry) {
    if ((stopped = host.StopSignal()) != 0) return false;
    if (entry.error != 0) {
      std::fprintf(stderr, "quvchecksum: %s\n", WalkFailureMessage(entry).c_str());
      std::fflush(stderr);
      status = kExitFailure;
      return true;
    }
    const std::string& name = entry.name;
    // Standard input is read once, whatever number of algorithms follows.
    const std::optional<PreparedInput> input = host.Prepare(name, PrintableName(name));
    if (!input) {
      if ((stopped = host.StopSignal()) != 0) return false;
      status = kExitFailure;
      return true;
    }
    // The lines of a file wait for its last algorithm: a file that changed during any of
    // its reads gets none.
    std::vector<std::string> lines;
    for (const Algorithm* algorithm : algorithms) {
      // With --all the algorithm leads, padded, so that the seven bars line up.
      std::string label = PrintableName(name);
      if (options.all) {
        label = std::string(algorithm->name).append(8 - algorithm->name.size(), ' ') + label;
      }
      const auto digest = host.FileChecksum(*algorithm, *input, name, label);
      // A stopped command writes no line, not even one for a checksum that was finished.
      if ((stopped = host.StopSignal()) != 0) return false;
      if (!digest) {
        status = kExitFailure;
        return true;  // the other algorithms would only say the same about this file
      }
      lines.push_back(ChecksumLine(style, *algorithm, *digest, name, options.zero));
    }
    for (const std::string& line : lines) WriteLine(out, line, options.zero);
    return true;
  });
  if (stopped == 0) stopped = host.StopSignal();
  if (stopped != 0) return ExitStatusForSignal(stopped);
  return status;
}

}  // namespace quvcli
