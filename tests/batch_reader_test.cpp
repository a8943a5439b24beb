// BatchReader on real trees, through both back ends: every byte delivered equals the file, in
// order per file; folders, streams, large files, vanished and unreadable names end as a
// single-file run treats them; changes during the read are flagged; descriptors are never
// leaked, not even when they run out; a cancel ends the run part way.

#include "batch/batch_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "test_files.h"

namespace quvtest {
namespace {

using quvsum::BatchConsumer;
using quvsum::BatchFileEnd;
using quvsum::BatchFileKind;
using quvsum::BatchIo;
using quvsum::BatchOptions;
using quvsum::BatchReader;
using quvsum::BatchRunOutcome;
using quvsum::kBatchSlotBytes;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// The descriptors open in this process.
std::set<int> OpenDescriptorSet() {
  std::set<int> open;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return open;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) open.insert(fd);
  }
  ::closedir(folder);
  return open;
}

std::size_t OpenDescriptors() { return OpenDescriptorSet().size(); }

// The soft limit on descriptors under which exactly `free` more can be opened (a descriptor
// must be below the limit; those already open above it stay open).
rlim_t LimitLeaving(std::size_t free) {
  const std::set<int> open = OpenDescriptorSet();
  int limit = 0;
  for (std::size_t left = free; left > 0; ++limit) left -= open.count(limit) == 0;
  return static_cast<rlim_t>(limit);
}

// Every byte read through `fd` from offset 0.
std::string ReadDescriptor(int fd) {
  std::string bytes;
  char buffer[64 * 1024];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof(buffer), at);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  return bytes;
}

struct FileRecord {
  std::string bytes;
  std::size_t pieces = 0;
  std::optional<BatchFileEnd> end;
};

// Collects what a run delivers and checks the order rules on the way: no piece after its
// file's end, one end per file, no piece larger than a slot, and every piece of a round still
// intact when the round ends (its slot not read into again before RoundEnd).
class Collector : public BatchConsumer {
 public:
  explicit Collector(std::size_t count) : files(count) {}

  void Piece(std::size_t index, const std::uint8_t* data, std::size_t length) override {
    ASSERT_LT(index, files.size());
    FileRecord& file = files[index];
    EXPECT_FALSE(file.end.has_value()) << "a piece after the end of file " << index;
    EXPECT_GT(length, 0u);
    EXPECT_LE(length, kBatchSlotBytes);
    const std::string piece(reinterpret_cast<const char*>(data), length);
    file.bytes += piece;
    ++file.pieces;
    round_.push_back({data, piece});
    if (onPiece) onPiece(index, file);
  }

  void End(const BatchFileEnd& end) override {
    ASSERT_LT(end.index, files.size());
    FileRecord& file = files[end.index];
    EXPECT_FALSE(file.end.has_value()) << "a second end of file " << end.index;
    EXPECT_EQ(end.bytes, file.bytes.size());
    file.end = end;
    ++ends;
    if (onEnd) onEnd(end);
  }

  void RoundEnd() override {
    for (const HeldPiece& piece : round_) {
      ASSERT_EQ(std::memcmp(piece.data, piece.copy.data(), piece.copy.size()), 0)
          << "a piece was overwritten within its round";
    }
    round_.clear();
    if (onRoundEnd) onRoundEnd();
  }

  bool CancelRequested() override { return cancel && cancel(); }

  // Closes the descriptors handed over, after reading them.
  void CloseHandedOver() {
    for (FileRecord& file : files) {
      if (file.end && file.end->fd >= 0) {
        ::close(file.end->fd);
        file.end->fd = -1;
      }
    }
  }

  std::vector<FileRecord> files;
  std::size_t ends = 0;
  std::function<void(std::size_t, const FileRecord&)> onPiece;
  std::function<void(const BatchFileEnd&)> onEnd;
  std::function<void()> onRoundEnd;
  std::function<bool()> cancel;

 private:
  struct HeldPiece {
    const std::uint8_t* data;
    std::string copy;
  };
  std::vector<HeldPiece> round_;
};

// `prefix` followed by `number` (built by append: GCC 12 warns wrongly on "x" + string).
std::string Numbered(const char* prefix, std::size_t number) {
  std::string name = prefix;
  name.append(std::to_string(number));
  return name;
}

std::vector<const char*> Pointers(const std::vector<std::string>& paths) {
  std::vector<const char*> pointers;
  for (const std::string& path : paths) pointers.push_back(path.c_str());
  return pointers;
}

BatchRunOutcome RunOver(BatchReader& reader, const std::vector<std::string>& paths,
                        Collector& collector, int dirFd = AT_FDCWD) {
  const std::vector<const char*> pointers = Pointers(paths);
  return reader.Run(dirFd, pointers.data(), pointers.size(), collector);
}

const char* IoName(BatchIo io) { return io == BatchIo::kPlain ? "plain" : "auto"; }

class BatchReaderTest : public testing::TestWithParam<std::tuple<BatchIo, std::size_t>> {
 protected:
  BatchOptions Options() const {
    BatchOptions options;
    options.io = std::get<0>(GetParam());
    options.batchFiles = std::get<1>(GetParam());
    return options;
  }

  TempDir dir_;
};

// One tree, one run: each row names the branch of the reader it exercises.
TEST_P(BatchReaderTest, ATreeReadsAsEachFileAlone) {
  enum class Expect { kBytes, kLarge, kNotRegular, kError };
  struct Row {
    std::string path;
    Expect expect;
    int error = 0;
    std::string content;  // kBytes and kLarge
  };
  std::vector<Row> rows;
  std::uint64_t seed = 1;
  auto file = [&](const std::string& name, std::size_t length) {
    std::string content = RandomBytes(length, seed++);
    rows.push_back({dir_.Write(name, content),
                    length > quvsum::kDefaultLargeBytes ? Expect::kLarge : Expect::kBytes, 0,
                    content});
  };
  // Lengths around the digests' block and padding edges, a page, and a slot: a file of a
  // slot exactly is read whole by its one (last) read; one byte more takes a second read.
  for (const std::size_t length : {0, 1, 55, 56, 63, 64, 65, 4095, 4096, 4097}) {
    file(Numbered("f", length), length);
  }
  file("slot-1", kBatchSlotBytes - 1);
  file("slot", kBatchSlotBytes);
  file("slot+1", kBatchSlotBytes + 1);
  file("at-large", quvsum::kDefaultLargeBytes);        // still read: not more than the limit
  file("large", 3 * kMiB);                             // handed over among small ones
  file("after-large", 100);
  rows.push_back({dir_.File("vanished"), Expect::kError, ENOENT, {}});
  ASSERT_EQ(::mkdir(dir_.File("folder").c_str(), 0700), 0);
  rows.push_back({dir_.File("folder"), Expect::kError, EISDIR, {}});
  // No writer: the open must not wait for one, and nothing is read.
  ASSERT_EQ(::mkfifo(dir_.File("fifo").c_str(), 0600), 0);
  rows.push_back({dir_.File("fifo"), Expect::kNotRegular, 0, {}});
  rows.push_back({"/dev/null", Expect::kNotRegular, 0, {}});
  // Opens, but every read fails: a read error ends the file, with no result.
  rows.push_back({"/proc/self/mem", Expect::kError, EIO, {}});
  // Says size 0 and holds megabytes: read until a read gives nothing, over many rounds.
  if (const std::optional<std::string> symbols = ReadToTheEnd("/proc/kallsyms");
      symbols && symbols->size() > kBatchSlotBytes) {
    rows.push_back({"/proc/kallsyms", Expect::kBytes, 0, *symbols});
  }
  if (::geteuid() != 0) {  // root opens it all the same
    const std::string locked = dir_.Write("locked", "secret");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    rows.push_back({locked, Expect::kError, EACCES, {}});
  }

  std::vector<std::string> paths;
  for (const Row& row : rows) paths.push_back(row.path);
  BatchReader reader(Options());
  const std::size_t descriptors = OpenDescriptors();
  Collector collector(paths.size());
  const BatchRunOutcome outcome = RunOver(reader, paths, collector);
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_EQ(outcome.error, 0);

  std::uint64_t delivered = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].path + " via " + reader.BackEndName());
    const FileRecord& got = collector.files[i];
    ASSERT_TRUE(got.end.has_value());
    const BatchFileEnd& end = *got.end;
    EXPECT_EQ(end.index, i);
    delivered += got.bytes.size();
    switch (rows[i].expect) {
      case Expect::kBytes:
        EXPECT_EQ(end.kind, BatchFileKind::kRead);
        EXPECT_EQ(end.error, 0) << std::strerror(end.error);
        EXPECT_EQ(end.fd, -1);
        EXPECT_FALSE(end.changed);
        EXPECT_TRUE(got.bytes == rows[i].content)
            << got.bytes.size() << " bytes delivered of " << rows[i].content.size();
        if (rows[i].path != "/proc/kallsyms") {
          EXPECT_EQ(end.atOpen.size, rows[i].content.size());
        }
        EXPECT_EQ(end.atEnd, end.atOpen);
        EXPECT_NE(end.atOpen.inode, 0u);
        break;
      case Expect::kLarge:
        EXPECT_EQ(end.kind, BatchFileKind::kLarge);
        EXPECT_EQ(got.pieces, 0u);
        EXPECT_EQ(end.atOpen.size, rows[i].content.size());
        ASSERT_GE(end.fd, 0);
        EXPECT_EQ(::lseek(end.fd, 0, SEEK_CUR), 0);
        EXPECT_TRUE(ReadDescriptor(end.fd) == rows[i].content);
        break;
      case Expect::kNotRegular:
        EXPECT_EQ(end.kind, BatchFileKind::kNotRegular);
        EXPECT_EQ(end.error, 0);
        EXPECT_EQ(got.pieces, 0u);
        EXPECT_GE(end.fd, 0);
        break;
      case Expect::kError:
        EXPECT_EQ(end.error, rows[i].error) << std::strerror(end.error);
        EXPECT_EQ(end.fd, -1);
        EXPECT_EQ(got.pieces, 0u);
        break;
    }
  }
  EXPECT_EQ(reader.BytesRead(), delivered);
  collector.CloseHandedOver();
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// A file that is not regular keeps every byte for the caller: what a writer put in a FIFO is
// still there to be read through the descriptor handed over.
TEST_P(BatchReaderTest, AStreamIsHandedOverUnread) {
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string sent = "bytes for the single-file path";
  ASSERT_EQ(::write(writer, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));

  BatchReader reader(Options());
  Collector collector(1);
  RunOver(reader, {fifo}, collector);
  ::close(writer);
  ASSERT_TRUE(collector.files[0].end.has_value());
  const BatchFileEnd& end = *collector.files[0].end;
  EXPECT_EQ(end.kind, BatchFileKind::kNotRegular);
  ASSERT_GE(end.fd, 0);
  char buffer[128];
  const ssize_t got = ::read(end.fd, buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), sent);
  ::close(end.fd);
}

// A file changed while its pieces are read (at its first piece, between its reads): flagged
// with both identities, and the bytes delivered are those the reads gave. Shrinking makes the
// read that should have reached the size short of it: the file is read on until a read gives
// nothing, then looked at again and closed once.
TEST_P(BatchReaderTest, AChangeDuringTheReadIsFlagged) {
  // Two reads: a slot, then the rest; the changes below are in the slot's proportions.
  constexpr std::size_t kLength = kBatchSlotBytes * 25 / 16;
  constexpr std::size_t kPart = kBatchSlotBytes / 128;
  struct Row {
    const char* what;
    std::function<void(int fd)> change;
    std::size_t delivered;  // how much of the original content
    std::uint64_t sizeAtEnd;
  };
  const Row rows[] = {
      // The last read gets all it asks; the second look sees the new size.
      {"grows", [](int fd) { ASSERT_EQ(::ftruncate(fd, kLength + 10 * kPart), 0); }, kLength,
       kLength + 10 * kPart},
      // The last read gives part of what it asked, then a read gives nothing.
      {"shrinks into the last read", [](int fd) { ASSERT_EQ(::ftruncate(fd, 150 * kPart), 0); },
       150 * kPart, 150 * kPart},
      // The last read gives nothing at all.
      {"shrinks below what was read", [](int fd) { ASSERT_EQ(::ftruncate(fd, 100 * kPart), 0); },
       kBatchSlotBytes, 100 * kPart},
      // Same size, another mtime.
      {"is touched",
       [](int fd) {
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ASSERT_EQ(::futimens(fd, times), 0);
       },
       kLength, kLength},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string content = RandomBytes(kLength, 7);
    const std::string path = dir_.Write("changing", content);
    // Small files around it, so its reads share rounds with others'.
    std::vector<std::string> paths = {dir_.Write("before", "b"), path,
                                      dir_.Write("after", RandomBytes(5000, 8))};
    const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    BatchReader reader(Options());
    const std::size_t descriptors = OpenDescriptors();
    Collector collector(paths.size());
    collector.onPiece = [&](std::size_t index, const FileRecord& file) {
      if (index == 1 && file.pieces == 1) row.change(writer);
    };
    RunOver(reader, paths, collector);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    ::close(writer);

    const BatchFileEnd& end = *collector.files[1].end;
    EXPECT_EQ(end.error, 0) << std::strerror(end.error);
    EXPECT_TRUE(end.changed);
    EXPECT_EQ(end.atOpen.size, kLength);
    EXPECT_EQ(end.atEnd.size, row.sizeAtEnd);
    EXPECT_EQ(end.atEnd.inode, end.atOpen.inode);
    EXPECT_TRUE(collector.files[1].bytes == content.substr(0, row.delivered))
        << collector.files[1].bytes.size() << " bytes delivered";
    for (const std::size_t other : {0, 2}) {
      EXPECT_FALSE(collector.files[other].end->changed);
      EXPECT_EQ(collector.files[other].end->error, 0);
    }
  }
}

// A large file is read in the batch too when the limit allows it, piece after piece.
TEST_P(BatchReaderTest, ALargeFileIsReadWhenAllowed) {
  const std::string content = RandomBytes(3 * kMiB + 17, 11);
  std::vector<std::string> paths = {dir_.Write("a", "x"), dir_.Write("large", content),
                                    dir_.Write("b", "yz")};
  BatchOptions options = Options();
  options.largeBytes = UINT64_MAX;
  BatchReader reader(options);
  Collector collector(paths.size());
  RunOver(reader, paths, collector);
  const FileRecord& large = collector.files[1];
  EXPECT_EQ(large.end->kind, BatchFileKind::kRead);
  EXPECT_EQ(large.end->error, 0);
  EXPECT_GE(large.pieces, content.size() / kBatchSlotBytes);
  EXPECT_TRUE(large.bytes == content);
  EXPECT_EQ(collector.files[0].bytes, "x");
  EXPECT_EQ(collector.files[2].bytes, "yz");
}

// Restores the soft limit on descriptors when it goes out of scope.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    set_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

// Thousands of files, named relative to a folder's descriptor, with fewer descriptors left
// than files in flight: the opens that meet EMFILE are tried again with fewer in flight, and
// every file is read.
TEST_P(BatchReaderTest, ManyFilesWithFewDescriptors) {
  constexpr std::size_t kFiles = 5000;
  std::vector<std::string> names;
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < kFiles; ++i) {
    names.push_back(Numbered("n", i));
    contents.push_back(RandomBytes((i * 37) % 9000, i));
    dir_.Write(names.back(), contents.back());
  }
  const int folder = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  BatchReader reader(Options());
  Collector collector(kFiles);
  const std::size_t descriptors = OpenDescriptors();
  {
    // Fewer free descriptors than a full batch wants.
    const DescriptorLimit limit(LimitLeaving(20));
    ASSERT_TRUE(limit.set());
    RunOver(reader, names, collector, folder);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  ::close(folder);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < kFiles; ++i) {
    const FileRecord& file = collector.files[i];
    if (!file.end || file.end->error != 0 || file.bytes != contents[i]) ++wrong;
  }
  EXPECT_EQ(wrong, 0u) << "of " << kFiles << " files via " << reader.BackEndName();
}

// No descriptor left at all: the reader holds none to give back, so each file fails with
// EMFILE rather than waiting for one. The same files read first with descriptors to spare
// (which also lets the sanitizers' run time settle what it looks up with a descriptor).
TEST_P(BatchReaderTest, NoDescriptorLeftFailsEachFile) {
  std::vector<std::string> paths = {dir_.Write("a", "1"), dir_.Write("b", "2")};
  BatchReader reader(Options());
  Collector spare(paths.size());
  RunOver(reader, paths, spare);
  EXPECT_EQ(spare.files[0].bytes + spare.files[1].bytes, "12");
  Collector collector(paths.size());
  {
    const DescriptorLimit limit(LimitLeaving(0));
    ASSERT_TRUE(limit.set());
    RunOver(reader, paths, collector);
  }
  for (const FileRecord& file : collector.files) {
    ASSERT_TRUE(file.end.has_value());
    EXPECT_EQ(file.end->error, EMFILE);
  }
}

// A cancel between rounds: the files in flight end with ECANCELED, those not yet opened get
// no end, those finished before are whole, and no descriptor stays open.
TEST_P(BatchReaderTest, ACancelEndsTheRunPartWay) {
  constexpr std::size_t kFiles = 300;
  std::vector<std::string> paths;
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < kFiles; ++i) {
    contents.push_back(RandomBytes(1000 + i, i));
    paths.push_back(dir_.Write(Numbered("c", i), contents.back()));
  }
  // A file of several reads, in flight when the cancel comes: at its first piece, once
  // another file has ended.
  contents[1] = RandomBytes(3 * kBatchSlotBytes, 99);
  dir_.Write("c1", contents[1]);
  BatchReader reader(Options());
  const std::size_t descriptors = OpenDescriptors();
  Collector collector(kFiles);
  collector.cancel = [&] { return collector.files[1].pieces > 0 && collector.ends > 0; };
  const BatchRunOutcome outcome = RunOver(reader, paths, collector);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  std::size_t whole = 0, cancelled = 0, untouched = 0;
  for (std::size_t i = 0; i < kFiles; ++i) {
    const FileRecord& file = collector.files[i];
    if (!file.end) {
      EXPECT_EQ(file.pieces, 0u);
      ++untouched;
    } else if (file.end->error == ECANCELED) {
      ++cancelled;
    } else {
      EXPECT_EQ(file.end->error, 0);
      EXPECT_TRUE(file.bytes == contents[i]) << "file " << i;
      ++whole;
    }
  }
  EXPECT_GT(whole, 0u);
  EXPECT_GT(untouched, 0u);
  EXPECT_TRUE(collector.files[1].end.has_value() &&
              collector.files[1].end->error == ECANCELED);
  EXPECT_EQ(whole + cancelled + untouched, kFiles);
}

// Progress and the cancel from another thread, as a host's progress bar and cancel button
// reach a run: the watcher sees the bytes grow and asks for the cancel; the run holds its
// round until the watcher has answered, so the cancel lands mid-run every time.
TEST_P(BatchReaderTest, ProgressAndCancelFromAnotherThread) {
  constexpr std::size_t kFiles = 400;
  constexpr std::uint64_t kCancelAt = 100 * 4096;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < kFiles; ++i) {
    paths.push_back(dir_.Write(Numbered("p", i), RandomBytes(4096, i)));
  }
  BatchReader reader(Options());
  Collector collector(kFiles);
  std::atomic<bool> cancel{false};
  collector.cancel = [&] { return cancel.load(); };
  collector.onRoundEnd = [&] {
    if (reader.BytesRead() < kCancelAt) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cancel.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  };
  std::thread watcher([&] {
    while (reader.BytesRead() < kCancelAt) std::this_thread::yield();
    cancel.store(true);
  });
  const BatchRunOutcome outcome = RunOver(reader, paths, collector);
  watcher.join();
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_LT(collector.ends, kFiles);
  std::uint64_t delivered = 0;
  for (const FileRecord& file : collector.files) delivered += file.bytes.size();
  EXPECT_EQ(reader.BytesRead(), delivered);
}

INSTANTIATE_TEST_SUITE_P(
    BackEnds, BatchReaderTest,
    testing::Combine(testing::Values(BatchIo::kPlain, BatchIo::kAuto),
                     // a full batch, and a small one that refills its slots many times
                     testing::Values(quvsum::kMaxBatchFiles, std::size_t{3})),
    [](const testing::TestParamInfo<BatchReaderTest::ParamType>& param) {
      std::string name = IoName(std::get<0>(param.param));
      name.append("_batch").append(std::to_string(std::get<1>(param.param)));
      return name;
    });

bool RingAvailable() {
  io_uring ring;
  if (::io_uring_queue_init(8, &ring, 0) != 0) return false;
  ::io_uring_queue_exit(&ring);
  return true;
}

TEST(BatchReaderBackEnd, FollowsTheMachineAndTheSetting) {
  EXPECT_STREQ(BatchReader(BatchOptions{BatchIo::kPlain}).BackEndName(), "plain");
  const char* setting = std::getenv("QUVSUM_BATCH_IO");
  const bool plain = (setting != nullptr && std::strcmp(setting, "plain") == 0) ||
                     !RingAvailable();
  EXPECT_STREQ(BatchReader().BackEndName(), plain ? "plain" : "io_uring");
}

// In a child process: refuses io_uring_setup with EPERM, as container runtimes' seccomp
// filters do, then reads `path` through a reader left to choose its back end. Exits 0 when
// it chose plain calls and read the file.
[[noreturn]] void ReadWithTheRingRefused(const std::string& path, const std::string& content) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::_Exit(2);
  }
  BatchReader reader;
  Collector collector(1);
  RunOver(reader, {path}, collector);
  const bool read = collector.files[0].bytes == content;
  std::_Exit(std::strcmp(reader.BackEndName(), "plain") == 0 && read ? 0 : 1);
}

TEST(BatchReaderBackEnd, FallsBackWhereIoUringIsRefused) {
  TempDir dir;
  const std::string content = "refused ring, plain read";
  const std::string path = dir.Write("f", content);
  EXPECT_EXIT(ReadWithTheRingRefused(path, content), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quvtest
