#pragma once
// The loop of the vector lane kernels: the lanes' states into registers, then for every block
// one block from each lane, transposed, through the algorithm's steps. Lanes that are not
// active read their block again and again; what they compute is thrown away. Included after
// words_avx2.h or words_avx512.h, which say which registers and which target.

#include <cstddef>
#include <cstdint>

#include "lanes.h"

namespace quvsum::lanes {

template <class V, std::size_t N, WordOrder Order, class Steps>
QUV_LANES_TARGET QUV_ALWAYS_INLINE void RunVectorLanes(LaneStates<N>& states,
                                                       const std::uint8_t* const* data,
                                                       std::uint32_t active, std::size_t count) {
  using Reg = typename V::Reg;
  Reg state[N];
  for (std::size_t w = 0; w < N; ++w) state[w] = V::Load(states.words[w]);
  const std::uint8_t* lanes[V::kLanes];
  std::size_t advance[V::kLanes];
  for (std::size_t lane = 0; lane < V::kLanes; ++lane) {
    lanes[lane] = data[lane];
    advance[lane] = (active >> lane & 1) != 0 ? kBlockBytes : 0;
  }
  for (; count != 0; --count) {
    Reg x[16];
    V::template LoadBlocks<Order>(lanes, x);
    Steps::Block(state, x);
    for (std::size_t lane = 0; lane < V::kLanes; ++lane) lanes[lane] += advance[lane];
  }
  for (std::size_t w = 0; w < N; ++w) V::Store(states.words[w], state[w]);
}

}  // namespace quvsum::lanes
