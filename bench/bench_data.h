#pragma once
// Inputs shared by the benchmarks: pseudo-random byte buffers, the large file the file
// commands read, and a record of benchmarks that could not measure anything.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quvbench {

inline constexpr std::size_t kKiB = 1024;
inline constexpr std::size_t kMiB = 1024 * kKiB;

// Size of the file the file-command benchmarks read.
inline constexpr std::size_t kFileBytes = 256 * kMiB;
// Size of the file the read-ahead benchmarks read.
inline constexpr std::size_t kGiBFileBytes = 1024 * kMiB;

// `bytes` pseudo-random bytes from a fixed seed, made on first request and kept for the run,
// so a filtered run only pays for the sizes it uses.
const std::vector<std::uint8_t>& RandomBytes(std::size_t bytes);

// Path of a kFileBytes file of pseudo-random bytes in a fresh folder under the temporary
// directory ($TMPDIR, else /tmp). The file is written, flushed to disk and read back once
// on the first call, so the measured runs find it in the page cache; the file and its
// folder are removed at exit, and on SIGINT, SIGTERM or SIGHUP. Empty if the file could
// not be made; `error` then says why.
const std::string& LargeFilePath(std::string& error);
// The same for a kGiBFileBytes file (a file of its own, in a folder of its own).
const std::string& GiBFilePath(std::string& error);

// Marks the benchmark as failed (it reports no figures) and makes the program exit with a
// non-zero status, so the smoke test notices a broken engine.
void Fail(benchmark::State& state, const std::string& reason);
bool AnyFailed();

// True when `text` holds exactly `digits` lower-case hexadecimal digits before its NUL, as
// every checksum command writes.
bool IsHexText(const char* text, std::size_t capacity, std::size_t digits);

}  // namespace quvbench
