// quvsum_bench: Google Benchmark's usual command line (--benchmark_filter, --benchmark_format,
// --benchmark_out, ...). Exits with status 1 when a benchmark could not run, for example
// because the engine did not load or a command wrote no result.

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "bench_engine_loader.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("engine", quvbench::EnginePath());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return quvbench::AnyFailed() ? 1 : 0;
}
