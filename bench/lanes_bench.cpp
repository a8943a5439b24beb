// The hashing lanes (engine/algorithms/lanes) against the single-stream paths, on many small messages,
// one core:
//
//   lanes/<algorithm>/<lane path>/16KiB     64 messages of 16 KiB, each submitted whole to a
//                                           lane manager on that path, then flushed
//   single/<algorithm>/<path>/16KiB         the same messages one after another, each with
//                                           its own init, update and final, on each
//                                           single-stream block compression
//
// Paths this CPU cannot run are not registered. Bytes per second count message bytes only.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>

#include "bench_data.h"
#include "algorithms/code_path.h"
#include "algorithms/lanes/lanes.h"
#include "algorithms/md5.h"
#include "algorithms/sha1.h"
#include "algorithms/sha256.h"

namespace quvbench {
namespace {

// Registers benchmarks that hash the same 64 random messages of 16 KiB, either through a lane
// manager or one after another through a single-stream block compression, skipping any path the
// host CPU cannot run. Registration happens during static initialization. RegisterAlgorithm
// instantiates LanesBench and SingleBench for one algorithm from its manager, context type, digest
// size and init, update and final functions. Each iteration of either benchmark is one pass over
// all messages, so the reported rate counts 64 × 16 KiB = 1 MiB per iteration.
constexpr std::size_t kMessageBytes = 16 * kKiB;
constexpr std::size_t kMessages = 64;

template <class Manager>
void LanesBench(benchmark::State& state, const typename Manager::Path* path) {
  // The data is generated once, outside the timed loop, as one 1 MiB buffer; message i starts at i
  // × 16384.
  const std::uint8_t* data = RandomBytes(kMessageBytes * kMessages).data();
  // One job per message: each iteration hands message i to the manager through jobs[i].
  typename Manager::Job jobs[kMessages];
  Manager manager;
  // The manager is initialized once and reused by every iteration, so its lane setup is not timed.
  manager.Init(*path);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kMessages; ++i) {
      benchmark::DoNotOptimize(manager.Submit(&jobs[i], data + i * kMessageBytes, kMessageBytes,
                                              quvsum::lanes::kEntire));
    }
    // Calls Flush until it returns null, so that jobs still waiting in partly filled lanes finish
    // inside the iteration that submitted them.
    while (manager.Flush() != nullptr) {
    }
    // Only the last job's digest is marked as used; ClobberMemory makes the compiler treat the
    // other jobs' writes as observed too.
    benchmark::DoNotOptimize(jobs[kMessages - 1].digest);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(kMessageBytes * kMessages));
  state.SetLabel(std::to_string(manager.LaneCount()) + " lanes");
}

// The template arguments fix one algorithm's context and functions at compile time, while `blocks`
// picks the block compression at run time. Every registered single path therefore runs the same
// init, update and final sequence, with a fresh context for each message.
template <class Context, std::size_t DigestBytes, void (*Init)(Context&),
          void (*UpdateWith)(quvsum::CompressBlocks, Context&, const std::uint8_t*, std::uint32_t),
          void (*FinalWith)(quvsum::CompressBlocks, Context&, std::uint8_t*)>
void SingleBench(benchmark::State& state, quvsum::CompressBlocks blocks) {
  const std::uint8_t* data = RandomBytes(kMessageBytes * kMessages).data();
  std::uint8_t digest[DigestBytes];
  for (auto _ : state) {
    for (std::size_t i = 0; i < kMessages; ++i) {
      Context context;
      Init(context);
      // The message length goes in as a 32-bit count; 16384 fits.
      UpdateWith(blocks, context, data + i * kMessageBytes, kMessageBytes);
      FinalWith(blocks, context, digest);
      benchmark::DoNotOptimize(digest);
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(kMessageBytes * kMessages));
}

template <class Manager, class Context, std::size_t DigestBytes, void (*Init)(Context&),
          void (*UpdateWith)(quvsum::CompressBlocks, Context&, const std::uint8_t*, std::uint32_t),
          void (*FinalWith)(quvsum::CompressBlocks, Context&, std::uint8_t*)>
void RegisterAlgorithm(const char* algorithm, std::span<const typename Manager::Path> lanePaths,
                       std::span<const quvsum::CompressPath> singlePaths) {
  const quvsum::CpuFeatures& cpu = quvsum::HostCpu();
  // The benchmark keeps &path, a pointer into the span the paths function returned, so that
  // storage must stay valid for the whole run.
  for (const auto& path : lanePaths) {
    if (!path.Runs(cpu)) continue;
    const std::string name = std::string("lanes/") + algorithm + "/" + path.name + "/16KiB";
    benchmark::RegisterBenchmark(name.c_str(), LanesBench<Manager>, &path);
  }
  for (const quvsum::CompressPath& path : singlePaths) {
    if (!path.Runs(cpu)) continue;
    const std::string name = std::string("single/") + algorithm + "/" + path.name + "/16KiB";
    benchmark::RegisterBenchmark(name.c_str(),
                                 SingleBench<Context, DigestBytes, Init, UpdateWith, FinalWith>,
                                 path.function);
  }
}

bool RegisterLanesBenchmarks() {
  using namespace quvsum;
  using namespace quvsum::lanes;
  RegisterAlgorithm<Md5LaneManager, Md5Context, kMd5DigestBytes, Md5Init, Md5UpdateWith,
                    Md5FinalWith>("md5", Md5LanesPaths(), Md5Paths());
  RegisterAlgorithm<Sha1LaneManager, Sha1Context, kSha1DigestBytes, Sha1Init, Sha1UpdateWith,
                    Sha1FinalWith>("sha1", Sha1LanesPaths(), Sha1Paths());
  RegisterAlgorithm<Sha256LaneManager, Sha256Context, kSha256DigestBytes, Sha256Init,
                    Sha256UpdateWith, Sha256FinalWith>("sha256", Sha256LanesPaths(), Sha256Paths());
  // Joins each algorithm's chosen lane path as "<algorithm> <path>" pairs separated by ", "; the
  // separator is added only once the text is not empty.
  std::string chosen;
  for (const ChosenLanePath& path : ChosenLanePaths()) {
    chosen += std::string(chosen.empty() ? "" : ", ") + path.algorithm + " " + path.path;
  }
  benchmark::AddCustomContext("chosen lane paths", chosen);
  return true;
}

// Only the side effect of registering is wanted; the value is never read.
[[maybe_unused]] const bool registered = RegisterLanesBenchmarks();

}  // namespace
}  // namespace quvbench
