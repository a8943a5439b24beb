// SHA-1 in 16 lanes with AVX-512 (rotations and three-input logic in one instruction each): the
// steps of sha1_lanes_steps.h on Words16, one block of every lane per pass (lane_loop.h). Compiled
// for that instruction set alone; the ladder in sha1_lanes.cpp calls it only where the CPU and the
// OS support it.

#include "lane_kernels.h"

#if defined(__x86_64__)

#include "words_avx512.h"
// After the words header, which sets the target of the steps.
#include "lane_loop.h"
#include "sha1_lanes_steps.h"

namespace quvsum::lanes {

QUV_LANES_TARGET void Sha1LanesAvx512(LaneStates<5>& states, const std::uint8_t* const* data,
                                      std::uint32_t active, std::size_t count) {
  RunVectorLanes<Words16, 5, WordOrder::kBigEndian, Sha1LaneSteps<Words16>>(states, data, active,
                                                                            count);
}

}  // namespace quvsum::lanes

#endif
