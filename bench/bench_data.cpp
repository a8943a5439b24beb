/*
 * Makes the benchmarks' inputs: in-memory pseudo-random buffers and two large temporary files, all
 * drawn from mt19937_64 under one fixed seed, so a file holds the same bytes as the buffer of its
 * size. Each file is made on the first call of its accessor by a function-local LargeFile. Fixed
 * path arrays and haveFolder flags let a signal handler, or the destructor at exit, unlink the
 * file and remove its folder. Fail sets a process-wide flag that AnyFailed reads for the exit
 * status.
 */
#include "bench_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <system_error>

namespace quvbench {
namespace {

constexpr std::uint64_t kSeed = 0x5175'7673'756D'2701;  // fixed: every run digests the same bytes
constexpr std::size_t kWriteChunkBytes = 4 * kMiB;
constexpr std::size_t kReadChunkBytes = 1 * kMiB;

std::atomic<bool> failed{false};

// Copies successive 64-bit outputs in host byte order. A tail under 8 bytes takes the first bytes
// of one more draw, so 13 bytes use two draws, 8 plus 5.
void FillRandom(std::mt19937_64& generator, std::uint8_t* out, std::size_t bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    const std::uint64_t word = generator();
    std::memcpy(out + i, &word, 8);
  }
  if (i < bytes) {
    const std::uint64_t word = generator();
    std::memcpy(out + i, &word, bytes - i);
  }
}

// The large files' paths live in fixed arrays so that the signal handler can remove the
// files with async-signal-safe calls only. One entry per size.
constexpr std::size_t kLargeFileSizes[] = {kFileBytes, kGiBFileBytes};
// Must equal the entry count of kLargeFileSizes; `which` indexes all four arrays.
constexpr int kLargeFileCount = 2;
char filePaths[kLargeFileCount][PATH_MAX];
char folderPaths[kLargeFileCount][PATH_MAX];
volatile std::sig_atomic_t haveFolder[kLargeFileCount] = {};

// Clearing the flag makes repeat calls from the destructor, a failed construction or the handler
// do nothing.
void RemoveLargeFile(int which) {
  if (haveFolder[which] == 0) return;
  ::unlink(filePaths[which]);
  ::rmdir(folderPaths[which]);
  haveFolder[which] = 0;
}

// Restores the default action and raises again, so the process still ends as that signal would end
// it.
extern "C" void RemoveLargeFileAndDie(int signalNumber) {
  for (int which = 0; which < kLargeFileCount; ++which) RemoveLargeFile(which);
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

// Only signals left at their default action are taken over: a run under nohup keeps
// ignoring SIGHUP.
void RemoveOnSignals() {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    // A handler installed by an earlier call is no longer SIG_DFL, so a second LargeFile leaves it
    // in place.
    if (::sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = RemoveLargeFileAndDie;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
  }
}

std::string ErrnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Retries on EINTR and continues after short writes; returns false on other errors or on a
// zero-byte write.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t bytes) {
  while (bytes > 0) {
    const ssize_t wrote = ::write(fd, data, bytes);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    bytes -= static_cast<std::size_t>(wrote);
  }
  return true;
}

class LargeFile {
 public:
  // On failure the partial file and folder go at once and path_ stays empty.
  explicit LargeFile(int which) : which_(which) {
    error_ = Create(which, kLargeFileSizes[which]);
    if (error_.empty()) {
      path_ = filePaths[which];
    } else {
      RemoveLargeFile(which);
    }
  }
  ~LargeFile() { RemoveLargeFile(which_); }
  LargeFile(const LargeFile&) = delete;
  LargeFile& operator=(const LargeFile&) = delete;

  const std::string& Path() const { return path_; }
  const std::string& Error() const { return error_; }

 private:
  // Returns an empty text on success, else what went wrong.
  static std::string Create(int which, std::size_t bytes) {
    char* const filePath = filePaths[which];
    char* const folderPath = folderPaths[which];
    std::error_code ignored;
    std::filesystem::path base = std::filesystem::temp_directory_path(ignored);
    if (base.empty()) base = "/tmp";
    const std::string folderTemplate = (base / "quvsum-bench-XXXXXX").string();
    const std::string fileName = "/random-" + std::to_string(bytes / kMiB) + "MiB.bin";
    // Both parts plus the NUL must fit one PATH_MAX array.
    if (folderTemplate.size() + fileName.size() >= PATH_MAX)
      return "temporary path too long";
    std::memcpy(folderPath, folderTemplate.c_str(), folderTemplate.size() + 1);
    if (::mkdtemp(folderPath) == nullptr) return ErrnoText(folderTemplate.c_str());
    // mkdtemp rewrites XXXXXX in place at the same length, so the file name, with its NUL, starts
    // at folderTemplate.size().
    std::memcpy(filePath, folderPath, folderTemplate.size());
    std::memcpy(filePath + folderTemplate.size(), fileName.c_str(), fileName.size() + 1);
    haveFolder[which] = 1;
    RemoveOnSignals();

    const int out = ::open(filePath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return ErrnoText(filePath);
    std::vector<std::uint8_t> chunk(kWriteChunkBytes);
    std::mt19937_64 generator(kSeed);
    bool written = true;
    // The generator runs on across chunks. Both sizes are whole numbers of 4 MiB chunks, so the
    // loop stops exactly at `bytes`.
    for (std::size_t done = 0; written && done < bytes; done += chunk.size()) {
      FillRandom(generator, chunk.data(), chunk.size());
      written = WriteAll(out, chunk.data(), chunk.size());
    }
    // Flushed now, so that write-back does not run under the first measured commands.
    if (!written || ::fdatasync(out) != 0) {
      const std::string error = ErrnoText("writing the benchmark file");
      ::close(out);
      return error;
    }
    if (::close(out) != 0) return ErrnoText("closing the benchmark file");

    // One full read, so that every measured run reads from the page cache.
    const int in = ::open(filePath, O_RDONLY | O_CLOEXEC);
    if (in < 0) return ErrnoText(filePath);
    std::vector<std::uint8_t> readBuffer(kReadChunkBytes);
    std::size_t total = 0;
    for (;;) {
      const ssize_t got = ::read(in, readBuffer.data(), readBuffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      total += static_cast<std::size_t>(got);
    }
    ::close(in);
    // A read error also ends the loop early and shows up here as a short total.
    if (total != bytes) return "the benchmark file reads back short";
    return {};
  }

  int which_;
  std::string path_;
  std::string error_;
};

}  // namespace

// Each size is built once from a fresh kSeed generator and kept by reference for the rest of the
// run.
const std::vector<std::uint8_t>& RandomBytes(std::size_t bytes) {
  static std::map<std::size_t, std::vector<std::uint8_t>> buffers;
  auto [place, added] = buffers.try_emplace(bytes);
  if (added) {
    place->second.resize(bytes);
    std::mt19937_64 generator(kSeed);
    FillRandom(generator, place->second.data(), bytes);
  }
  return place->second;
}

const std::string& LargeFilePath(std::string& error) {
  static LargeFile file(0);
  error = file.Error();
  return file.Path();
}

const std::string& GiBFilePath(std::string& error) {
  static LargeFile file(1);
  error = file.Error();
  return file.Path();
}

void Fail(benchmark::State& state, const std::string& reason) {
  failed.store(true);
  state.SkipWithError(reason.c_str());
}

bool AnyFailed() {
  return failed.load();
}

// strnlen never looks past capacity, and upper-case digits fail.
bool IsHexText(const char* text, std::size_t capacity, std::size_t digits) {
  if (::strnlen(text, capacity) != digits) return false;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace quvbench
