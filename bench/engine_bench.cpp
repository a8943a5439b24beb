// The string and file commands, called through interface1 of the loaded quvsum.so, as the
// control calls them: command lookup, input checks, digest and result text included.
//
//   string/<command>/4KiB    one short text: the fixed cost of a call shows
//   string/<command>/64MiB   one large buffer: the algorithm's rate through the engine
//   file/<command>/256MiB    a 256 MiB file from the page cache, read in 4 KiB blocks
//   file/<command>/1GiB      the digests on a 1 GiB file: its reads overlap the digest, so
//                            the rate should match the path's own (path/<algorithm>/...)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "bench_data.h"
#include "bench_engine_loader.h"

namespace quvbench {
namespace {

// The control hands the engine a 300-byte result area.
constexpr std::size_t kOutputBytes = 300;

struct CommandPair {
  const char* stringCommand;
  const char* fileCommand;
  std::size_t digits;  // length of the result text
};

constexpr CommandPair kCommands[] = {
    {"adler32string", "adler32file", 8}, {"crc32string", "crc32file", 8},
    {"md5string", "md5file", 32},        {"md532string", "md532file", 8},
    {"sha1string", "sha1file", 40},      {"sha256string", "sha256file", 64},
    {"quv32string", "quv32file", 8},
};

Interface1 LoadedEngine(benchmark::State& state) {
  const EngineLoader& engine = EngineLoader::Get();
  if (engine.Entry() == nullptr) Fail(state, engine.Error());
  return engine.Entry();
}

// The last call must have written a result text of the expected length: a benchmark of a
// command that quietly does nothing would report an absurd rate.
bool CheckResult(benchmark::State& state, const char* command, std::int32_t returned,
                 const char* output, std::size_t digits) {
  if (returned == 1 && IsHexText(output, kOutputBytes, digits)) return true;
  Fail(state, std::string(command) + " returned " + std::to_string(returned) + " and wrote \"" +
                  std::string(output, ::strnlen(output, kOutputBytes)) + "\"");
  return false;
}

void StringCommand(benchmark::State& state, const CommandPair& command, std::size_t bytes) {
  const Interface1 entry = LoadedEngine(state);
  if (entry == nullptr) return;
  // The engine never writes to text1; the cast only fits the entry point's signature.
  auto* input = const_cast<std::uint8_t*>(RandomBytes(bytes).data());
  const auto number = static_cast<std::int32_t>(bytes);
  char output[kOutputBytes] = {};
  std::int32_t returned = 0;
  for (auto _ : state) {
    returned = entry(command.stringCommand, input, output, number);
    benchmark::DoNotOptimize(returned);
    benchmark::ClobberMemory();
  }
  if (!CheckResult(state, command.stringCommand, returned, output, command.digits)) return;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void FileCommand(benchmark::State& state, const CommandPair& command, std::size_t bytes) {
  const Interface1 entry = LoadedEngine(state);
  if (entry == nullptr) return;
  // Made on the first file benchmark only, so filtered runs never write the file.
  std::string error;
  const std::string& path = bytes == kGiBFileBytes ? GiBFilePath(error) : LargeFilePath(error);
  if (path.empty()) {
    Fail(state, "cannot make the benchmark file: " + error);
    return;
  }
  auto* text1 = const_cast<char*>(path.c_str());
  char output[kOutputBytes] = {};
  std::int32_t returned = 0;
  for (auto _ : state) {
    returned = entry(command.fileCommand, text1, output, 0);
    benchmark::DoNotOptimize(returned);
    benchmark::ClobberMemory();
  }
  if (!CheckResult(state, command.fileCommand, returned, output, command.digits)) return;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

bool RegisterEngineBenchmarks() {
  for (const CommandPair& command : kCommands) {
    const std::string name = std::string("string/") + command.stringCommand;
    benchmark::RegisterBenchmark((name + "/4KiB").c_str(), StringCommand, command, 4 * kKiB);
    benchmark::RegisterBenchmark((name + "/64MiB").c_str(), StringCommand, command, 64 * kMiB)
        ->Unit(benchmark::kMillisecond);
  }
  // File runs include the kernel's copy out of the page cache, so wall-clock time is the
  // figure; a second of runs per command keeps the whole group near half a minute.
  for (const CommandPair& command : kCommands) {
    benchmark::RegisterBenchmark((std::string("file/") + command.fileCommand + "/256MiB").c_str(),
                                 FileCommand, command, kFileBytes)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0)
        ->UseRealTime();
  }
  for (const CommandPair& command : kCommands) {
    const std::string word = command.fileCommand;
    if (word != "sha256file" && word != "sha1file" && word != "md5file") continue;
    benchmark::RegisterBenchmark(("file/" + word + "/1GiB").c_str(), FileCommand, command,
                                 kGiBFileBytes)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0)
        ->UseRealTime();
  }
  return true;
}

[[maybe_unused]] const bool registered = RegisterEngineBenchmarks();

}  // namespace
}  // namespace quvbench
