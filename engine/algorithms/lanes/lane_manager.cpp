// The lane manager: which block runs where. A job's piece is run as up to three segments of
// whole blocks, each from one place: the carried-over block once the piece completes it, the
// piece's own whole blocks in place, and at the message's end the padding blocks built in the
// job. Every run of the kernel takes as many blocks as the shortest busy segment has left, so
// each run ends at least one segment; a lane whose job has no segment left hands the job back
// and takes the next one.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "lanes.h"

namespace quvsum::lanes {
namespace {

// Finds the job's next segment; false when its piece is consumed (and, at the message's end,
// its padding run).
template <WordOrder Order, std::size_t N>
bool NextSegment(LaneJob<N>& job, const std::uint8_t*& blocks, std::size_t& count) {
  if (job.partialLength == kBlockBytes) {
    blocks = job.partial;
    count = 1;
    job.partialLength = 0;
    return true;
  }
  if (job.restLength >= kBlockBytes) {
    blocks = job.rest;
    count = job.restLength / kBlockBytes;
    job.rest += count * kBlockBytes;
    job.restLength -= count * kBlockBytes;
    return true;
  }
  // What is left is shorter than a block; the carried-over block is empty by now unless the
  // piece ended inside it.
  if (job.restLength != 0) {
    std::memcpy(job.partial + job.partialLength, job.rest, job.restLength);
    job.partialLength += static_cast<std::uint32_t>(job.restLength);
    job.restLength = 0;
  }
  if (!job.last || job.padded) return false;

  std::size_t used = job.partialLength;
  job.partial[used++] = 0x80;
  const std::size_t end = used + 8 <= kBlockBytes ? kBlockBytes : 2 * kBlockBytes;
  std::memset(job.partial + used, 0, end - 8 - used);
  const std::uint64_t bits = job.totalLength << 3;
  const auto high = static_cast<std::uint32_t>(bits >> 32), low = static_cast<std::uint32_t>(bits);
  if constexpr (Order == WordOrder::kLittleEndian) {
    StoreWord<Order>(low, job.partial + end - 8);
    StoreWord<Order>(high, job.partial + end - 4);
  } else {
    StoreWord<Order>(high, job.partial + end - 8);
    StoreWord<Order>(low, job.partial + end - 4);
  }
  job.partialLength = 0;
  job.padded = true;
  blocks = job.partial;
  count = end / kBlockBytes;
  return true;
}

template <WordOrder Order, std::size_t N>
void EndOfPiece(LaneJob<N>& job) {
  if (job.last) {
    for (std::size_t i = 0; i < N; ++i) StoreWord<Order>(job.state[i], job.digest + 4 * i);
    job.status = JobStatus::kComplete;
  } else {
    job.status = JobStatus::kIdle;
  }
}

}  // namespace

template <class Algorithm>
void LaneManager<Algorithm>::Init() {
  Init(Algorithm::Chosen());
}

template <class Algorithm>
void LaneManager<Algorithm>::Init(const Path& path, std::size_t lanes) {
  kernel_ = path.function.blocks;
  pathName_ = path.name;
  laneCount_ = lanes == 0 || lanes > path.function.lanes ? path.function.lanes : lanes;
  for (std::size_t lane = 0; lane < kMaxLanes; ++lane) {
    jobs_[lane] = nullptr;
    data_[lane] = idleBlock_;
    blocks_[lane] = 0;
  }
  busy_ = 0;
  ready_ = 0;
}

template <class Algorithm>
auto LaneManager<Algorithm>::Submit(Job* job, const std::uint8_t* data, std::size_t length,
                                    std::uint32_t flags) -> Job* {
  if ((flags & ~std::uint32_t{kEntire}) != 0) {
    job->error = JobError::kInvalidFlags;
    return job;
  }
  if (job->status == JobStatus::kProcessing) {
    job->error = JobError::kAlreadyProcessing;
    return job;
  }
  if ((flags & kFirst) == 0 && (job->status == JobStatus::kComplete || !job->started)) {
    job->error = job->started ? JobError::kAlreadyComplete : JobError::kNotStarted;
    return job;
  }

  job->error = JobError::kNone;
  if ((flags & kFirst) != 0) {
    std::memcpy(job->state, Algorithm::kStart, sizeof(job->state));
    job->totalLength = 0;
    job->partialLength = 0;
    job->started = true;
  }
  job->status = JobStatus::kProcessing;
  job->totalLength += length;
  job->last = (flags & kLast) != 0;
  job->padded = false;
  // Bytes that continue a carried-over block go into it; the rest is read in place.
  if (job->partialLength != 0 && length != 0) {
    const std::size_t take = std::min<std::size_t>(kBlockBytes - job->partialLength, length);
    std::memcpy(job->partial + job->partialLength, data, take);
    job->partialLength += static_cast<std::uint32_t>(take);
    data += take;
    length -= take;
  }
  job->rest = data;
  job->restLength = length;

  const std::uint8_t* blocks = nullptr;
  std::size_t count = 0;
  if (!NextSegment<Algorithm::kOrder>(*job, blocks, count)) {
    // Too short to complete a block: carried over without a lane.
    EndOfPiece<Algorithm::kOrder>(*job);
    return job;
  }
  std::size_t lane = 0;
  while (jobs_[lane] != nullptr) ++lane;  // Submit and Flush always leave a lane free
  Place(lane, job, blocks, count);

  for (std::size_t free = 0; free < laneCount_; ++free) {
    if (jobs_[free] == nullptr) return TakeReady();
  }
  while (ready_ == 0) RunLanes();
  return TakeReady();
}

template <class Algorithm>
auto LaneManager<Algorithm>::Flush() -> Job* {
  while (ready_ == 0) {
    if (busy_ == 0) return nullptr;
    RunLanes();
  }
  return TakeReady();
}

template <class Algorithm>
void LaneManager<Algorithm>::Place(std::size_t lane, Job* job, const std::uint8_t* blocks,
                                   std::size_t count) {
  jobs_[lane] = job;
  data_[lane] = blocks;
  blocks_[lane] = count;
  busy_ |= 1u << lane;
  for (std::size_t w = 0; w < N; ++w) states_.words[w][lane] = job->state[w];
}

template <class Algorithm>
void LaneManager<Algorithm>::RunLanes() {
  std::size_t count = SIZE_MAX;
  for (std::uint32_t lanes = busy_; lanes != 0; lanes &= lanes - 1) {
    count = std::min(count, blocks_[std::countr_zero(lanes)]);
  }
  kernel_(states_, data_, busy_, count);
  for (std::uint32_t lanes = busy_; lanes != 0; lanes &= lanes - 1) {
    const auto lane = static_cast<std::size_t>(std::countr_zero(lanes));
    data_[lane] += count * kBlockBytes;
    blocks_[lane] -= count;
    if (blocks_[lane] == 0) EndPiece(lane);
  }
}

// The lane's segment is done: on to the job's next one, or the job is ready to go back.
template <class Algorithm>
void LaneManager<Algorithm>::EndPiece(std::size_t lane) {
  Job& job = *jobs_[lane];
  if (NextSegment<Algorithm::kOrder>(job, data_[lane], blocks_[lane])) return;
  for (std::size_t w = 0; w < N; ++w) job.state[w] = states_.words[w][lane];
  data_[lane] = idleBlock_;
  busy_ &= ~(1u << lane);
  ready_ |= 1u << lane;
}

template <class Algorithm>
auto LaneManager<Algorithm>::TakeReady() -> Job* {
  if (ready_ == 0) return nullptr;
  const auto lane = static_cast<std::size_t>(std::countr_zero(ready_));
  ready_ &= ready_ - 1;
  Job* job = jobs_[lane];
  jobs_[lane] = nullptr;
  job->error = JobError::kNone;  // a piece refused while it was in the lanes was said at once
  EndOfPiece<Algorithm::kOrder>(*job);
  return job;
}

template class LaneManager<Md5Algorithm>;
template class LaneManager<Sha1Algorithm>;
template class LaneManager<Sha256Algorithm>;

}  // namespace quvsum::lanes

namespace quvsum::lanes {

std::array<ChosenLanePath, 3> ChosenLanePaths() {
  return {{
      {"MD5", Md5LanesPath().name},
      {"SHA-1", Sha1LanesPath().name},
      {"SHA-256", Sha256LanesPath().name},
  }};
}

}  // namespace quvsum::lanes
