#pragma once
// The debug lines a freshly loaded engine writes after its load text: one per algorithm with
// the code path chosen for it, one per lane manager with its lane kernels, and the batch
// reader's back end. This process runs on the same CPU with the same environment, so its own
// choice (quvsum_core) is the engine's.

#include <string>
#include <string_view>

#include "batch/batch_reader.h"
#include "algorithms/chosen_paths.h"
#include "algorithms/lanes/lanes.h"

namespace quvtest {

inline std::string PathLine(std::string_view subject, std::string_view path) {
  return std::string(subject) + " path: " + std::string(path) + " \n";
}

// The lines of the algorithms and then of the lanes.
inline std::string ChosenCodePathLines() {
  std::string lines;
  for (const quvsum::ChosenPath& chosen : quvsum::ChosenPaths()) {
    lines += PathLine(chosen.algorithm, chosen.path);
  }
  for (const quvsum::lanes::ChosenLanePath& chosen : quvsum::lanes::ChosenLanePaths()) {
    lines += PathLine(std::string(chosen.algorithm) + " lanes", chosen.path);
  }
  return lines;
}

inline std::string BatchIoLine(std::string_view backEnd) {
  return PathLine("Batch I/O", backEnd);
}

// The whole report.
inline std::string ChosenPathLines() {
  return ChosenCodePathLines() + BatchIoLine(quvsum::BatchReader::AutoBackEndName());
}

}  // namespace quvtest
