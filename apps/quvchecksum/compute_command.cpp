// quvchecksum [FILE]...: one line per file (per file and algorithm with --all); with -r the
// files below folder operands (tree_walk.h).

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "output_format.h"
#include "tree_walk.h"
#include "checksum_run.h"

namespace quvcli {
namespace {

std::vector<const Algorithm*> ChosenAlgorithms(const Options& options) {
  if (!options.all) return options.algorithms;
  std::vector<const Algorithm*> all;
  for (const Algorithm& algorithm : Algorithms()) all.push_back(&algorithm);
  return all;
}

LineStyle StyleOf(const Options& options) {
  // Lines of several algorithms name theirs, so that --check can tell them apart.
  if (options.tag || options.all || options.algorithms.size() > 1) return LineStyle::kTagged;
  return options.binary ? LineStyle::kGnuBinary : LineStyle::kGnu;
}

// Written to the buffer of `out`; ChecksumRun flushes it.
void WriteLine(std::FILE* out, const std::string& line, bool zero) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc(zero ? '\0' : '\n', out);
}

}  // namespace

int ComputeChecksums(ChecksumHost& host, const Options& options, bool progressBar,
                     std::FILE* out) {
  const std::vector<const Algorithm*> algorithms = ChosenAlgorithms(options);
  const LineStyle style = StyleOf(options);

  for (const std::string& text : options.texts) {
    for (const Algorithm* algorithm : algorithms) {
      const std::string digest = host.TextChecksum(*algorithm, text);
      WriteLine(out, ChecksumLine(style, *algorithm, digest, '"' + text + '"', options.zero),
                options.zero);
    }
  }
  std::fflush(out);

  std::vector<std::string> names = options.names;
  if (names.empty() && options.texts.empty()) names.emplace_back("-");
  int status = kExitSuccess;
  int stopped = 0;  // the stop signal that ended the run
  ChecksumRun run(host, options.jobs, progressBar, out);
  WalkArguments(names, options.recursive, [&](const WalkEntry& entry) {
    FileItem item;
    item.name = entry.name;
    item.algorithms = algorithms;
    if (entry.error != 0) item.failureMessage = "quvchecksum: " + WalkFailureMessage(entry) + "\n";
    // The lines of a file wait for its last algorithm: a file that changed during any of
    // its reads gets none.
    item.emit = [&, lines = std::vector<std::string>(), name = entry.name](
                    const Algorithm& algorithm, const std::optional<std::string>& digest,
                    FileFailure) mutable {
      if (!digest) {
        status = kExitFailure;
        return;
      }
      lines.push_back(ChecksumLine(style, algorithm, *digest, name, options.zero));
      if (lines.size() < algorithms.size()) return;
      for (const std::string& line : lines) WriteLine(out, line, options.zero);
    };
    stopped = run.Add(std::move(item));
    return stopped == 0;
  });
  if (stopped == 0) stopped = run.Finish();
  if (stopped != 0) return ExitStatusForSignal(stopped);
  return status;
}

}  // namespace quvcli
