#pragma once
// The debug lines a freshly loaded engine writes after its load text: one per algorithm with
// the code path chosen for it. This process runs on the same CPU with the same environment,
// so its own choice (quvsum_core) is the engine's.

#include <string>

#include "chosen_paths.h"

namespace quvtest {

inline std::string ChosenPathLines() {
  std::string lines;
  for (const quvsum::ChosenPath& chosen : quvsum::ChosenPaths()) {
    lines += std::string(chosen.algorithm) + " path: " + chosen.path + " \n";
  }
  return lines;
}

}  // namespace quvtest
