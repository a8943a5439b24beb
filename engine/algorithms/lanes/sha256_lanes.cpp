// The SHA-256 lane kernels, best first: 16 lanes with AVX-512, 8 with AVX2, and the portable
// rung, which runs 4 lanes one after the other through the portable block function of
// sha256.h.

#include "lane_kernels.h"
#include "algorithms/sha256.h"

namespace quvsum::lanes {
namespace {

constexpr LanePath<8> kSha256LanesPaths[] = {
#if defined(__x86_64__)
    {"avx512-16", {Sha256LanesAvx512, 16}, [](const CpuFeatures& cpu) { return cpu.avx512bw; }},
    {"avx2-8", {Sha256LanesAvx2, 8}, [](const CpuFeatures& cpu) { return cpu.avx2; }},
#endif
    {"portable", {OneLaneAtATime<8, Sha256BlocksPortable>, 4}, nullptr},
};

}  // namespace

std::span<const LanePath<8>> Sha256LanesPaths() {
  return kSha256LanesPaths;
}

const LanePath<8>& Sha256LanesPath() {
  static const LanePath<8>& chosen = ChooseCodePath<LaneKernel<8>>(kSha256LanesPaths);
  return chosen;
}

}  // namespace quvsum::lanes
