// The cost of reaching the engine through ZipClass:
//
//   deployment/first_use    no copy on disk: the walk from "/" down the folders, creating
//                           what is missing, write, flush, read back, rename; then the image
//                           into a sealed memfd (write, seal, read back), the look at its
//                           name, the load, and the check of what was loaded against the
//                           memfd's device and inode (/proc/self/maps)
//   deployment/warm_init    the right copy on disk: the walk, the copy compared with the image
//                           (integrity sum, then byte for byte), then the same sealed load
//   deployment/retake_init  the same while another ZipClass keeps the engine loaded: the
//                           walk, the comparison, and the engine taken again by its name and
//                           checked to be still the engine
//   deployment/loaded_init  Init of a loaded engine: a flag test
//   bridge/getstatus        one CallWindowLONG("getstatus") through the bridge
//   bridge/direct_getstatus the same command by a direct call of interface1
//
// What one small file costs, each step of the way (20,000 files of 4 KiB in the page cache,
// taken in turn, so that no file's metadata stays hot in the CPU's caches; the time is per
// file):
//
//   small/system_read/4KiB   open, fstat, one read, close: the least any tool pays
//   small/check/4KiB         ZipClass::CheckInputFile alone
//   small/engine/4KiB        interface1("sha256file") called directly: the engine's run
//   small/bridge/4KiB        the same through CallWindow2
//   small/control/4KiB       QUVChecksum::SHA256File: the whole per-file cost of a host

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_data.h"
#include "quvchecksum/MessageBox.h"
#include "quvchecksum/QUVChecksum.h"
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

void RetakeInit(benchmark::State& state) {
  RuntimeFolder::Path();
  ZipClass holder;
  holder.Init(kFalse);
  if (holder.IsLoaded() == kFalse) return Fail(state, "the engine did not load");
  for (auto _ : state) {
    ZipClass zip;
    zip.Init(kFalse);
    if (zip.IsLoaded() == kFalse) return Fail(state, "the engine did not load");
    zip.Deinit();
  }
  holder.Deinit();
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

constexpr std::size_t kSmallFileCount = 20000;
constexpr std::size_t kSmallFileBytes = 4 * kKiB;

// kSmallFileCount files of kSmallFileBytes pseudo-random bytes in a folder of the runtime
// folder (removed with it), written on first use and read once so they are in the page cache.
const std::vector<std::string>& SmallFiles() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> paths;
    const std::string folder = RuntimeFolder::Path() + "/small";
    if (::mkdir(folder.c_str(), 0700) != 0) return paths;
    std::mt19937_64 generator(27);
    std::vector<char> data(kSmallFileBytes);
    for (std::size_t i = 0; i < kSmallFileCount; ++i) {
      for (char& byte : data) byte = static_cast<char>(generator());
      std::string path = folder + "/f" + std::to_string(i);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return std::vector<std::string>();
      const bool written = ::write(fd, data.data(), data.size()) ==
                           static_cast<ssize_t>(data.size());
      ::close(fd);
      if (!written) return std::vector<std::string>();
      paths.push_back(std::move(path));
    }
    for (const std::string& path : paths) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      while (::read(fd, data.data(), data.size()) > 0) {
      }
      ::close(fd);
    }
    return paths;
  }();
  return files;
}

// Calls `perFile` with each small file in turn and reports the time per file; fails the
// benchmark when a call returns false.
template <class PerFile>
void EachSmallFile(benchmark::State& state, PerFile perFile) {
  const std::vector<std::string>& files = SmallFiles();
  if (files.empty()) return Fail(state, "cannot make the small files");
  std::size_t next = 0;
  for (auto _ : state) {
    if (!perFile(files[next])) return Fail(state, "no checksum for " + files[next]);
    if (++next == files.size()) next = 0;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSmallFileBytes));
}

void SmallSystemRead(benchmark::State& state) {
  char data[kSmallFileBytes + 1];
  EachSmallFile(state, [&](const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    const bool read = ::fstat(fd, &info) == 0 && ::read(fd, data, sizeof(data)) > 0;
    ::close(fd);
    return read;
  });
}

void SmallCheck(benchmark::State& state) {
  EachSmallFile(state, [](const std::string& path) {
    return ZipClass::CheckInputFile(path) != kFalse;
  });
}

constexpr std::size_t kSha256Digits = 64;

void SmallEngine(benchmark::State& state) {
  const auto entry = LoadedZip().EntryAddress;
  if (entry == nullptr) return Fail(state, "the engine did not load");
  char output[301] = {};
  EachSmallFile(state, [&](const std::string& path) {
    entry("sha256file", const_cast<char*>(path.c_str()), output, 0);
    return IsHexText(output, sizeof(output), kSha256Digits);
  });
}

void SmallBridge(benchmark::State& state) {
  ZipClass& zip = LoadedZip();
  EachSmallFile(state, [&](const std::string& path) {
    std::string command = "sha256file", text1 = path, text2(300, ' ');
    zip.CallWindow2(command, text1, text2, 0);
    return text2.size() == kSha256Digits;
  });
}

void SmallControl(benchmark::State& state) {
  RuntimeFolder::Path();
  quv::QUVChecksum control;
  EachSmallFile(state, [&](const std::string& path) {
    return control.SHA256File(path).size() == kSha256Digits;
  });
}

BENCHMARK(SmallSystemRead)->Name("small/system_read/4KiB")->Unit(benchmark::kMicrosecond);
BENCHMARK(SmallCheck)->Name("small/check/4KiB")->Unit(benchmark::kMicrosecond);
BENCHMARK(SmallEngine)->Name("small/engine/4KiB")->Unit(benchmark::kMicrosecond);
BENCHMARK(SmallBridge)->Name("small/bridge/4KiB")->Unit(benchmark::kMicrosecond);
BENCHMARK(SmallControl)->Name("small/control/4KiB")->Unit(benchmark::kMicrosecond);

BENCHMARK(FirstUse)->Name("deployment/first_use")->Unit(benchmark::kMicrosecond);
BENCHMARK(WarmInit)->Name("deployment/warm_init")->Unit(benchmark::kMicrosecond);
BENCHMARK(RetakeInit)->Name("deployment/retake_init")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadedInit)->Name("deployment/loaded_init");
BENCHMARK(BridgeGetStatus)->Name("bridge/getstatus");
BENCHMARK(DirectGetStatus)->Name("bridge/direct_getstatus");

}  // namespace
}  // namespace quvbench
