// MD5 in 8 lanes with AVX2: the steps of md5_lanes_steps.h on Words8, one block of every lane
// per pass (lane_loop.h). Compiled for that instruction set alone; the ladder in
// md5_lanes.cpp calls it only where the CPU and the OS support it.

#include "lane_kernels.h"

#if defined(__x86_64__)

#include "words_avx2.h"
// After the words header, which sets the target of the steps.
#include "lane_loop.h"
#include "md5_lanes_steps.h"

namespace quvsum::lanes {

QUV_LANES_TARGET void Md5LanesAvx2(LaneStates<4>& states, const std::uint8_t* const* data,
                                   std::uint32_t active, std::size_t count) {
  RunVectorLanes<Words8, 4, WordOrder::kLittleEndian, Md5LaneSteps<Words8>>(states, data, active,
                                                                            count);
}

}  // namespace quvsum::lanes

#endif
