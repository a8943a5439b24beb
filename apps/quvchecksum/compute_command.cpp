// quvchecksum [FILE]...: one line per file (per file and algorithm with --all).

#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "output_format.h"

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
  for (const std::string& name : names) {
    if (const int signal = host.StopSignal()) return ExitStatusForSignal(signal);
    // Standard input is read once, whatever number of algorithms follows.
    const std::optional<PreparedInput> input = host.Prepare(name, PrintableName(name));
    if (!input) {
      if (const int signal = host.StopSignal()) return ExitStatusForSignal(signal);
      status = kExitFailure;
      continue;
    }
    for (const Algorithm* algorithm : algorithms) {
      // With --all the algorithm leads, padded, so that the seven bars line up.
      std::string label = PrintableName(name);
      if (options.all) {
        label = std::string(algorithm->name).append(8 - algorithm->name.size(), ' ') + label;
      }
      const auto digest = host.FileChecksum(*algorithm, *input, name, label);
      // A stopped command writes no line, not even one for a checksum that was finished.
      if (const int signal = host.StopSignal()) return ExitStatusForSignal(signal);
      if (!digest) {
        status = kExitFailure;
        break;  // the other algorithms would only say the same about this file
      }
      WriteLine(out, ChecksumLine(style, *algorithm, *digest, name, options.zero), options.zero);
    }
  }
  if (const int signal = host.StopSignal()) return ExitStatusForSignal(signal);
  return status;
}

}  // namespace quvcli
