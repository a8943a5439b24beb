// The algorithms themselves, called in quvsum_core without interface1, its lookup or the
// result text, each iteration feeding one buffer into a running value or a digest context
// that carries on from the previous iteration:
//
//   core/<operation>/64KiB              the public operation, on the path this process chose
//   path/<algorithm>/<path>/<size>      each code path on its own, for 4 KiB, 64 KiB, 64 MiB;
//                                       paths this CPU cannot run are not registered
//   ref/<algorithm>/openssl/<size>      OpenSSL's MD5, SHA-1 and SHA-256 on the same sizes,
//                                       where the build found OpenSSL, for the comparison

#include <benchmark/benchmark.h>

#if defined(QUVBENCH_OPENSSL)
#include <openssl/evp.h>
#endif

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "bench_data.h"
#include "algorithms/checksum32.h"
#include "algorithms/chosen_paths.h"
#include "algorithms/code_path.h"
#include "algorithms/md5.h"
#include "algorithms/sha1.h"
#include "algorithms/sha256.h"

namespace quvbench {
namespace {

// One 64 KiB buffer, reused on every iteration by the core/ benchmarks.
constexpr std::size_t kCoreBytes = 64 * kKiB;

using RunningValue = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::uint32_t);

// Each call's result is the next call's start, so no call can be dropped or merged. Bytes
// processed is iterations times 65,536: for example, 1,000 iterations report 65,536,000 bytes.
void RunningValueUpdate(benchmark::State& state, RunningValue update, std::uint32_t start) {
  const std::uint8_t* data = RandomBytes(kCoreBytes).data();
  std::uint32_t value = start;
  for (auto _ : state) {
    value = update(value, data, static_cast<std::uint32_t>(kCoreBytes));
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kCoreBytes));
}

// The context is initialised once and never finalised, so each iteration only adds 64 KiB, a whole
// number of 64-byte blocks, to a digest in progress. DoNotOptimize and ClobberMemory keep the
// updates to context.state from being removed.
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

// Carries the value from call to call as RunningValueUpdate does, but for one code path's function
// and any of kPathSizes.
void RunningValuePathBench(benchmark::State& state, quvsum::RunningValueFunction function,
                           std::uint32_t start, std::size_t bytes) {
  const std::uint8_t* data = RandomBytes(bytes).data();
  std::uint32_t value = start;
  for (auto _ : state) {
    value = function(value, data, static_cast<std::uint32_t>(bytes));
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

// Like DigestUpdate, but UpdateWith is handed one code path's block function, so every path of an
// algorithm is timed through the same UpdateWith.
template <class Context, void (*Init)(Context&),
          void (*UpdateWith)(quvsum::CompressBlocks, Context&, const std::uint8_t*, std::uint32_t)>
void CompressPathBench(benchmark::State& state, quvsum::CompressBlocks blocks, std::size_t bytes) {
  const std::uint8_t* data = RandomBytes(bytes).data();
  Context context;
  Init(context);
  for (auto _ : state) {
    UpdateWith(blocks, context, data, static_cast<std::uint32_t>(bytes));
    benchmark::DoNotOptimize(context.state);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

// Each size has its own RandomBytes buffer; the 64 MiB one is built by the first benchmark that
// runs with it.
constexpr std::size_t kPathSizes[] = {4 * kKiB, 64 * kKiB, 64 * kMiB};

#if defined(QUVBENCH_OPENSSL)
// OpenSSL's digest through EVP, continuing one context, as CompressPathBench does ours.
void OpenSslDigestBench(benchmark::State& state, const EVP_MD* (*digest)(), std::size_t bytes) {
  const std::uint8_t* data = RandomBytes(bytes).data();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // EVP_MD_CTX_free accepts null, so this one cleanup covers both a failed allocation and a failed
  // init.
  if (context == nullptr || EVP_DigestInit_ex(context, digest(), nullptr) != 1) {
    state.SkipWithError("OpenSSL's digest did not start");
    EVP_MD_CTX_free(context);
    return;
  }
  for (auto _ : state) {
    // Fed the same RandomBytes buffer as the path benchmarks, so ref/ and path/ figures of one
    // size are measured on identical input.
    EVP_DigestUpdate(context, data, bytes);
    benchmark::ClobberMemory();
  }
  EVP_MD_CTX_free(context);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
#endif

// Uses integer division: 4,096 gives "4KiB" and 67,108,864 gives "64MiB". Every size used here is
// a whole number of its unit.
std::string SizeName(std::size_t bytes) {
  return bytes >= kMiB ? std::to_string(bytes / kMiB) + "MiB"
                       : std::to_string(bytes / kKiB) + "KiB";
}

// Path must offer Runs, name and function. A path this CPU cannot run gets no benchmarks and is
// added to `skipped` as "<algorithm> <name>", comma-separated.
template <class Path, class Register>
void RegisterPaths(const char* algorithm, std::span<const Path> paths, std::string& skipped,
                   Register registerOne) {
  for (const Path& path : paths) {
    if (!path.Runs(quvsum::HostCpu())) {
      skipped += std::string(skipped.empty() ? "" : ", ") + algorithm + " " + path.name;
      continue;
    }
    for (std::size_t bytes : kPathSizes) {
      const std::string name =
          std::string("path/") + algorithm + "/" + path.name + "/" + SizeName(bytes);
      // registerOne binds the function and size into the benchmark; only the 64 MiB size reports
      // in milliseconds.
      benchmark::internal::Benchmark* bench = registerOne(name, path.function, bytes);
      if (bytes >= kMiB) bench->Unit(benchmark::kMillisecond);
    }
  }
}

void RegisterPathBenchmarks() {
  using namespace quvsum;
  std::string skipped;
  // Makes a registration lambda bound to an algorithm's start value, so the three running-value
  // algorithms share one registrar while each digest needs its own CompressPathBench
  // instantiation.
  const auto sums = [](std::uint32_t start) {
    return [start](const std::string& name, RunningValueFunction function, std::size_t bytes) {
      return benchmark::RegisterBenchmark(name.c_str(), RunningValuePathBench, function, start,
                                          bytes);
    };
  };
  // Running-value paths start from each algorithm's own start constant, as the core benchmarks do.
  RegisterPaths("adler32", Adler32Paths(), skipped, sums(kAdler32Start));
  RegisterPaths("crc32", Crc32Paths(), skipped, sums(kCrc32Start));
  RegisterPaths("quv32", Quv32Paths(), skipped, sums(kQuv32Start));
  RegisterPaths("md5", Md5Paths(), skipped,
                [](const std::string& name, CompressBlocks blocks, std::size_t bytes) {
                  return benchmark::RegisterBenchmark(
                      name.c_str(), CompressPathBench<Md5Context, Md5Init, Md5UpdateWith>, blocks,
                      bytes);
                });
  RegisterPaths("sha1", Sha1Paths(), skipped,
                [](const std::string& name, CompressBlocks blocks, std::size_t bytes) {
                  return benchmark::RegisterBenchmark(
                      name.c_str(), CompressPathBench<Sha1Context, Sha1Init, Sha1UpdateWith>,
                      blocks, bytes);
                });
  RegisterPaths("sha256", Sha256Paths(), skipped,
                [](const std::string& name, CompressBlocks blocks, std::size_t bytes) {
                  return benchmark::RegisterBenchmark(
                      name.c_str(), CompressPathBench<Sha256Context, Sha256Init, Sha256UpdateWith>,
                      blocks, bytes);
                });

#if defined(QUVBENCH_OPENSSL)
  // Uses the same three sizes as the path benchmarks, so every ref/ entry has path/ entries to set
  // against.
  const std::pair<const char*, const EVP_MD* (*)()> references[] = {
      {"md5", EVP_md5}, {"sha1", EVP_sha1}, {"sha256", EVP_sha256}};
  for (const auto& [algorithm, digest] : references) {
    for (std::size_t bytes : kPathSizes) {
      const std::string name = std::string("ref/") + algorithm + "/openssl/" + SizeName(bytes);
      benchmark::internal::Benchmark* bench =
          benchmark::RegisterBenchmark(name.c_str(), OpenSslDigestBench, digest, bytes);
      if (bytes >= kMiB) bench->Unit(benchmark::kMillisecond);
    }
  }
#endif

  // Adds context lines to the report: the path each algorithm uses in this process, and the
  // skipped paths or "none".
  std::string chosen;
  for (const ChosenPath& path : ChosenPaths()) {
    chosen += std::string(chosen.empty() ? "" : ", ") + path.algorithm + " " + path.path;
  }
  benchmark::AddCustomContext("chosen paths", chosen);
  benchmark::AddCustomContext("paths this CPU cannot run", skipped.empty() ? "none" : skipped);
}

// Registers the six core benchmarks, then the path and reference ones. It returns a value only so
// it can initialise `registered`.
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
  RegisterPathBenchmarks();
  return true;
}

// Registration happens while this unit's globals are initialised, with no call from main.
[[maybe_unused]] const bool registered = RegisterCoreBenchmarks();

}  // namespace
}  // namespace quvbench
