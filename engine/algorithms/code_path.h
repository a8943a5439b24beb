#pragma once
// Run-time choice of an algorithm's inner loop. Each algorithm lists its implementations best
// first, ending in the portable one, each with a readable name and what it needs of the CPU;
// the first that this machine supports is chosen once per process and used from then on.
// QUVSUM_FORCE_PORTABLE=1 chooses the last. Tests and benchmarks walk the whole list and call
// every path the CPU supports.

#include <cstddef>
#include <cstdint>
#include <span>

#include "cpu_features.h"

namespace quvsum {

template <class Function>
struct CodePath {
  const char* name;
  Function function;
  bool (*supported)(const CpuFeatures&);  // null: runs everywhere (the portable path)

  bool Runs(const CpuFeatures& cpu) const { return supported == nullptr || supported(cpu); }
};

template <class Function>
const CodePath<Function>& ChooseCodePath(std::span<const CodePath<Function>> ladder) {
  if (!PortableForced()) {
    const CpuFeatures& cpu = HostCpu();
    for (const CodePath<Function>& path : ladder) {
      if (path.Runs(cpu)) return path;
    }
  }
  return ladder.back();
}

// A running-value checksum (CRC-32, Adler-32, QUV32): the new value after `length` bytes.
// `data` is never null here; the null rules live in the public operations.
using RunningValueFunction = std::uint32_t (*)(std::uint32_t value, const std::uint8_t* data,
                                               std::uint32_t length);
// A digest's block compression: `count` consecutive 64-byte blocks into `state`. Blocks need
// no alignment.
using CompressBlocks = void (*)(std::uint32_t* state, const std::uint8_t* blocks,
                                std::size_t count);

using RunningValuePath = CodePath<RunningValueFunction>;
using CompressPath = CodePath<CompressBlocks>;

}  // namespace quvsum
