// The MD5 lane kernels, best first: 16 lanes with AVX-512, 8 with AVX2, and the portable
// rung, which runs 4 lanes one after the other through the portable block function of
// md5.h.

#include "lane_kernels.h"
#include "algorithms/md5.h"

namespace quvsum::lanes {
namespace {

constexpr LanePath<4> kMd5LanesPaths[] = {
#if defined(__x86_64__)
    {"avx512-16", {Md5LanesAvx512, 16}, [](const CpuFeatures& cpu) { return cpu.avx512bw; }},
    {"avx2-8", {Md5LanesAvx2, 8}, [](const CpuFeatures& cpu) { return cpu.avx2; }},
#endif
    {"portable", {OneLaneAtATime<4, Md5BlocksPortable>, 4}, nullptr},
};

}  // namespace

std::span<const LanePath<4>> Md5LanesPaths() {
  return kMd5LanesPaths;
}

const LanePath<4>& Md5LanesPath() {
  static const LanePath<4>& chosen = ChooseCodePath<LaneKernel<4>>(kMd5LanesPaths);
  return chosen;
}

}  // namespace quvsum::lanes
