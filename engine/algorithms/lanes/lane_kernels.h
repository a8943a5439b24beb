#pragma once
// The lane kernels (lanes.h, LaneKernel), declared for the ladders of md5_lanes.cpp,
// sha1_lanes.cpp and sha256_lanes.cpp.

#include <cstddef>
#include <cstdint>

#include "algorithms/code_path.h"
#include "lanes.h"

namespace quvsum::lanes {

// The portable rung: each active lane in turn through a single-stream block function, so it
// agrees with that function by construction.
template <std::size_t N, CompressBlocks Compress>
void OneLaneAtATime(LaneStates<N>& states, const std::uint8_t* const* data, std::uint32_t active,
                    std::size_t count) {
  for (std::size_t lane = 0; lane < kMaxLanes; ++lane) {
    if ((active >> lane & 1) == 0) continue;
    std::uint32_t state[N];
    for (std::size_t w = 0; w < N; ++w) state[w] = states.words[w][lane];
    Compress(state, data[lane], count);
    for (std::size_t w = 0; w < N; ++w) states.words[w][lane] = state[w];
  }
}

#if defined(__x86_64__)
// 16 lanes with AVX-512 F, BW and VL; in *_lanes_avx512.cpp.
void Md5LanesAvx512(LaneStates<4>& states, const std::uint8_t* const* data, std::uint32_t active,
                    std::size_t count);
void Sha1LanesAvx512(LaneStates<5>& states, const std::uint8_t* const* data, std::uint32_t active,
                     std::size_t count);
void Sha256LanesAvx512(LaneStates<8>& states, const std::uint8_t* const* data, std::uint32_t active,
                       std::size_t count);
// 8 lanes with AVX2; in *_lanes_avx2.cpp.
void Md5LanesAvx2(LaneStates<4>& states, const std::uint8_t* const* data, std::uint32_t active,
                  std::size_t count);
void Sha1LanesAvx2(LaneStates<5>& states, const std::uint8_t* const* data, std::uint32_t active,
                   std::size_t count);
void Sha256LanesAvx2(LaneStates<8>& states, const std::uint8_t* const* data, std::uint32_t active,
                     std::size_t count);
#endif

}  // namespace quvsum::lanes
