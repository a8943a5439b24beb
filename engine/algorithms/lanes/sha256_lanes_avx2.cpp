// SHA-256 in 8 lanes with AVX2: the steps of sha256_lanes_steps.h on Words8, one block of every
// lane per pass (lane_loop.h). Compiled for that instruction set alone; the ladder in
// sha256_lanes.cpp calls it only where the CPU and the OS support it.

#include "lane_kernels.h"

#if defined(__x86_64__)

#include "words_avx2.h"
// After the words header, which sets the target of the steps.
#include "lane_loop.h"
#include "sha256_lanes_steps.h"

namespace quvsum::lanes {

QUV_LANES_TARGET void Sha256LanesAvx2(LaneStates<8>& states, const std::uint8_t* const* data,
                                      std::uint32_t active, std::size_t count) {
  RunVectorLanes<Words8, 8, WordOrder::kBigEndian, Sha256LaneSteps<Words8>>(states, data, active,
                                                                            count);
}

}  // namespace quvsum::lanes

#endif
