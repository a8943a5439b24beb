// The batched reads of quvsum_core over a tree of small files in the page cache (20,000 files
// of 4 KiB in a private folder, made on first use and removed at exit), one whole run of
// BatchReader per iteration:
//
//   batch/<back end>/4KiB          open, size, read and close every file; the bytes are only
//                                  touched
//   batch/<back end>/4KiB/sha256   the same with a SHA-256 digest of each file, fed piece by
//                                  piece as the reader delivers them
//   batch/control/4KiB/sha256/threads:N
//                                  QUVChecksum::ChecksumFiles over the tree as the command
//                                  calls it: batches of 256 files on one thread, of 2,048 on
//                                  more, names not looked at before they are opened. This is
//                                  the engine's and the control's share of `quvchecksum f*`;
//                                  the command adds its start and its own work per file.
//
// <back end> is plain or io_uring; io_uring is not registered where the reader cannot have a
// ring. Rates are files per second (items_per_second), over wall-clock time: io_uring hands
// some opens to kernel workers whose time a per-thread CPU clock would not see.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "batch/batch_reader.h"
#include "bench_data.h"
#include "quvchecksum/FileChecksums.h"
#include "quvchecksum/QUVChecksum.h"
#include "algorithms/sha256.h"

namespace quvbench {
namespace {

constexpr std::size_t kTreeFiles = 20000;
constexpr std::size_t kTreeFileBytes = 4 * kKiB;

// The folder of small files; removed when the program ends.
class SmallTree {
 public:
  SmallTree() {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary != nullptr ? temporary : "/tmp");
    pattern.append("/quvsum-batch-bench-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    std::mt19937_64 generator(43);
    std::vector<char> data(kTreeFileBytes);
    for (std::size_t i = 0; i < kTreeFiles; ++i) {
      for (char& byte : data) byte = static_cast<char>(generator());
      std::string path = folder_;
      path.append("/f").append(std::to_string(i));
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      const bool written =
          fd >= 0 && ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
      if (fd >= 0) ::close(fd);
      if (!written) {
        Clear();
        return;
      }
      paths_.push_back(std::move(path));
    }
    for (const std::string& path : paths_) pointers_.push_back(path.c_str());
  }
  SmallTree(const SmallTree&) = delete;
  SmallTree& operator=(const SmallTree&) = delete;
  ~SmallTree() { Clear(); }

  bool Ready() const { return !pointers_.empty(); }
  const char* const* Paths() const { return pointers_.data(); }
  const std::vector<std::string>& Names() const { return paths_; }

 private:
  void Clear() {
    pointers_.clear();
    paths_.clear();
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }

  std::string folder_;
  std::vector<std::string> paths_;
  std::vector<const char*> pointers_;
};

const SmallTree& Tree() {
  static const SmallTree tree;
  return tree;
}

// Touches each piece, so the reads cannot be skipped; counts the files that failed.
class TouchingConsumer : public quvsum::BatchConsumer {
 public:
  void Piece(std::size_t, const std::uint8_t* data, std::size_t length) override {
    sum_ += data[0] + data[length - 1];
  }
  void End(const quvsum::BatchFileEnd& end) override {
    failed += end.error != 0 || end.kind != quvsum::BatchFileKind::kRead;
  }
  std::size_t failed = 0;

 private:
  std::uint64_t sum_ = 0;
};

class Sha256Consumer : public quvsum::BatchConsumer {
 public:
  Sha256Consumer() : contexts_(kTreeFiles) {}
  void Start() {
    for (quvsum::Sha256Context& context : contexts_) quvsum::Sha256Init(context);
  }
  void Piece(std::size_t index, const std::uint8_t* data, std::size_t length) override {
    quvsum::Sha256Update(contexts_[index], data, static_cast<std::uint32_t>(length));
  }
  void End(const quvsum::BatchFileEnd& end) override {
    failed += end.error != 0 || end.kind != quvsum::BatchFileKind::kRead;
    std::uint8_t digest[quvsum::kSha256DigestBytes];
    quvsum::Sha256Final(contexts_[end.index], digest);
    benchmark::DoNotOptimize(digest);
  }
  std::size_t failed = 0;

 private:
  std::vector<quvsum::Sha256Context> contexts_;
};

template <class Consumer>
void BatchTree(benchmark::State& state, quvsum::BatchIo io, const char* backEnd) {
  const SmallTree& tree = Tree();
  if (!tree.Ready()) return Fail(state, "cannot make the small files");
  quvsum::BatchReader reader(quvsum::BatchOptions{io});
  if (std::string(reader.BackEndName()) != backEnd) {
    return Fail(state, std::string("the reader chose ") + reader.BackEndName());
  }
  Consumer consumer;
  // Once outside the timing, so every measured run finds the files in the page cache.
  reader.Run(AT_FDCWD, tree.Paths(), kTreeFiles, consumer);
  for (auto _ : state) {
    if constexpr (requires { consumer.Start(); }) consumer.Start();
    reader.Run(AT_FDCWD, tree.Paths(), kTreeFiles, consumer);
  }
  if (consumer.failed != 0) return Fail(state, "files failed to read");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kTreeFiles));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(kTreeFiles * kTreeFileBytes));
}

void ControlBatches(benchmark::State& state) {
  const SmallTree& tree = Tree();
  if (!tree.Ready()) return Fail(state, "cannot make the small files");
  quv::QUVChecksum control;
  quv::BatchOptions options;
  options.threads = static_cast<unsigned>(state.range(0));
  options.handOverStreams = true;
  const std::size_t perBatch = options.threads > 1 ? 2048 : 256;
  std::vector<std::vector<std::string>> batches;
  for (std::size_t first = 0; first < kTreeFiles; first += perBatch) {
    const auto from = tree.Names().begin() + static_cast<std::ptrdiff_t>(first);
    batches.emplace_back(from, from + static_cast<std::ptrdiff_t>(
                                          std::min(perBatch, kTreeFiles - first)));
  }
  const auto runAll = [&] {
    std::size_t done = 0;
    for (const std::vector<std::string>& batch : batches) {
      for (const quv::FileChecksums& file :
           control.ChecksumFiles(batch, quv::algorithms::kSha256, options)) {
        done += file.outcome == quv::FileChecksums::Outcome::kDone;
      }
    }
    return done;
  };
  if (runAll() != kTreeFiles) return Fail(state, "files failed to read");
  for (auto _ : state) benchmark::DoNotOptimize(runAll());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kTreeFiles));
}

bool RegisterBatchBenchmarks() {
  struct BackEnd {
    const char* name;
    quvsum::BatchIo io;
  };
  for (const BackEnd backEnd : {BackEnd{"plain", quvsum::BatchIo::kPlain},
                                BackEnd{"io_uring", quvsum::BatchIo::kAuto}}) {
    if (std::string(quvsum::BatchReader(quvsum::BatchOptions{backEnd.io}).BackEndName()) !=
        backEnd.name) {
      continue;
    }
    std::string name = "batch/";
    name.append(backEnd.name).append("/4KiB");
    benchmark::RegisterBenchmark(name.c_str(), BatchTree<TouchingConsumer>, backEnd.io,
                                 backEnd.name)
        ->Unit(benchmark::kMillisecond);
    name.append("/sha256");
    benchmark::RegisterBenchmark(name.c_str(), BatchTree<Sha256Consumer>, backEnd.io,
                                 backEnd.name)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("batch/control/4KiB/sha256", ControlBatches)
      ->ArgName("threads")
      ->Arg(1)
      ->Arg(2)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}

const bool registered = RegisterBatchBenchmarks();

}  // namespace
}  // namespace quvbench
