// The SHA-1 lane kernels, best first: 16 lanes with AVX-512, 8 with AVX2, and the portable
// rung, which runs 4 lanes one after the other through the portable block function of
// sha1.h.

#include "lane_kernels.h"
#include "algorithms/sha1.h"

namespace quvsum::lanes {
namespace {

constexpr LanePath<5> kSha1LanesPaths[] = {
#if defined(__x86_64__)
    {"avx512-16", {Sha1LanesAvx512, 16}, [](const CpuFeatures& cpu) { return cpu.avx512bw; }},
    {"avx2-8", {Sha1LanesAvx2, 8}, [](const CpuFeatures& cpu) { return cpu.avx2; }},
#endif
    {"portable", {OneLaneAtATime<5, Sha1BlocksPortable>, 4}, nullptr},
};

}  // namespace

std::span<const LanePath<5>> Sha1LanesPaths() {
  return kSha1LanesPaths;
}

const LanePath<5>& Sha1LanesPath() {
  static const LanePath<5>& chosen = ChooseCodePath<LaneKernel<5>>(kSha1LanesPaths);
  return chosen;
}

}  // namespace quvsum::lanes
