// The algorithms themselves, called in quvsum_core without interface1, its lookup or the
// result text: core/<operation>/64KiB feeds one 64 KiB buffer per iteration into a running
// value or a digest context that carries on from the previous iteration.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_data.h"
#include "checksum32.h"
#include "md5.h"
#include "sha1.h"
#include "sha256.h"

namespace quvbench {
namespace {

constexpr std::size_t kCoreBytes = 64 * kKiB;

using RunningValue = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::uint32_t);

void RunningValueUpdate(benchmark::State& state, RunningValue update, std::uint32_t start) {
  const std::uint8_t* data = RandomBytes(kCoreBytes).data();
  std::uint32_t value = start;
  for (auto _ : state) {
    value = update(value, data, static_cast<std::uint32_t>(kCoreBytes));
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kCoreBytes));
}

template <class Context, void (*Init)(Context&),
          void (*Update)(Context&, const std::uint8_t*, std::uint32_t)>
void DigestUpdate(benchmark::State& state) {
  const std::uint8_t* data = RandomBytes(kCoreBytes).data();
  Context context;
  Init(context);
  for (auto _ : state) {
    Update(context, data, static_cast<std::uint32_t>(kCoreBytes));
    benchmark::DoNotOptimize(context.state);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kCoreBytes));
}

bool RegisterCoreBenchmarks() {
  benchmark::RegisterBenchmark("core/Adler32Update/64KiB", RunningValueUpdate,
                               quvsum::Adler32Update, quvsum::kAdler32Start);
  benchmark::RegisterBenchmark("core/Crc32Update/64KiB", RunningValueUpdate, quvsum::Crc32Update,
                               quvsum::kCrc32Start);
  benchmark::RegisterBenchmark("core/Quv32Update/64KiB", RunningValueUpdate, quvsum::Quv32Update,
                               quvsum::kQuv32Start);
  benchmark::RegisterBenchmark(
      "core/Md5Update/64KiB", DigestUpdate<quvsum::Md5Context, quvsum::Md5Init, quvsum::Md5Update>);
  benchmark::RegisterBenchmark(
      "core/Sha1Update/64KiB",
      DigestUpdate<quvsum::Sha1Context, quvsum::Sha1Init, quvsum::Sha1Update>);
  benchmark::RegisterBenchmark(
      "core/Sha256Update/64KiB",
      DigestUpdate<quvsum::Sha256Context, quvsum::Sha256Init, quvsum::Sha256Update>);
  return true;
}

[[maybe_unused]] const bool registered = RegisterCoreBenchmarks();

}  // namespace
}  // namespace quvbench
