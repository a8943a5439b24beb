// The cost of reaching the engine through ZipClass:
//
//   deployment/first_use    no copy on disk: the walk down the folders, creating what is
//                           missing, write, flush, read back, rename, load of the descriptor
//   deployment/warm_init    the right copy on disk: the walk, the copy compared with the image
//                           (integrity sum, then byte for byte), load of the descriptor
//   deployment/loaded_init  Init of a loaded engine: a flag test
//   bridge/getstatus        one CallWindowLONG("getstatus") through the bridge
//   bridge/direct_getstatus the same command by a direct call of interface1

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_data.h"
#include "quvchecksum/MessageBox.h"
#include "zip_class.h"

namespace quvbench {
namespace {

using quv::deployment::kFalse;
using quv::deployment::ZipClass;

// A private XDG_RUNTIME_DIR for the whole run, removed at exit.
class RuntimeFolder {
 public:
  static const std::string& Path() {
    static RuntimeFolder folder;
    return folder.path_;
  }

 private:
  RuntimeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quvbench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    quv::SetMessageBoxHandler([](const std::string&) {});
  }
  ~RuntimeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string path_;
};

void FirstUse(benchmark::State& state) {
  const std::string folder = RuntimeFolder::Path() + "/QUVSoftware";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
    ZipClass zip;
    zip.Init(kFalse);
    if (zip.IsLoaded() == kFalse) return Fail(state, "the engine did not load");
    zip.Deinit();
  }
}

void WarmInit(benchmark::State& state) {
  RuntimeFolder::Path();
  for (auto _ : state) {
    ZipClass zip;
    zip.Init(kFalse);
    if (zip.IsLoaded() == kFalse) return Fail(state, "the engine did not load");
    zip.Deinit();
  }
}

// Keeps one engine loaded for the benchmarks that call it.
ZipClass& LoadedZip() {
  RuntimeFolder::Path();
  static ZipClass zip = [] {
    ZipClass loaded;
    loaded.Init(kFalse);
    return loaded;
  }();
  return zip;
}

void LoadedInit(benchmark::State& state) {
  ZipClass& zip = LoadedZip();
  for (auto _ : state) {
    zip.Init(kFalse);
    benchmark::DoNotOptimize(zip.EngineLoaded);
  }
}

void BridgeGetStatus(benchmark::State& state) {
  ZipClass& zip = LoadedZip();
  const std::string command = "getstatus";
  for (auto _ : state) benchmark::DoNotOptimize(zip.CallWindowLONG(command, 0, 0, 0));
}

void DirectGetStatus(benchmark::State& state) {
  const auto entry = LoadedZip().EntryAddress;
  if (entry == nullptr) return Fail(state, "the engine did not load");
  for (auto _ : state) benchmark::DoNotOptimize(entry("getstatus", nullptr, nullptr, 0));
}

BENCHMARK(FirstUse)->Name("deployment/first_use")->Unit(benchmark::kMicrosecond);
BENCHMARK(WarmInit)->Name("deployment/warm_init")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadedInit)->Name("deployment/loaded_init");
BENCHMARK(BridgeGetStatus)->Name("bridge/getstatus");
BENCHMARK(DirectGetStatus)->Name("bridge/direct_getstatus");

}  // namespace
}  // namespace quvbench
