#include "batch_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "batch_reader.h"
#include "algorithms/checksum32.h"
#include "descriptor_passing.h"
#include "algorithms/hex_text.h"
#include "algorithms/lanes/lanes.h"
#include "algorithms/md5.h"
#include "algorithms/sha1.h"
#include "algorithms/sha256.h"
#include "stream_run.h"

namespace quvsum {

bool CancelRequested(const BatchRequest& request) {
  return request.cancel != nullptr &&
         std::atomic_ref<std::int32_t>(*request.cancel).load(std::memory_order_relaxed) != 0;
}

namespace {

using lanes::JobStatus;

// One batch at a time: the readers' rings and buffers are the process's, one pair for each
// thread of a batch, made on first use and made again only for a batch that leaves other
// files large. A share of a few files is read with plain calls: setting up and tearing down a
// ring costs more than it saves on so few, and a command given one or two files should start
// as fast as a single-file tool.
constexpr std::size_t kFewestFilesForARing = 16;
// Threads of one batch at most, and the fewest files that are worth a thread of their own
// (a thread costs tens of microseconds to start; a small file a few).
constexpr std::size_t kMostThreads = 16;
constexpr std::size_t kFewestFilesPerThread = 32;

// The thread sanitizer takes a descriptor number for the same file on every thread, and does
// not see the openings that a ring makes: a batch of several threads then keeps one table and
// makes every opening itself.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

struct ProcessReader {
  BatchReader* reader = nullptr;
  std::uint64_t largeBytes = 0;
  ~ProcessReader() { delete reader; }

  BatchReader& For(std::uint64_t wantedLargeBytes, BatchIo io) {
    if (reader == nullptr || largeBytes != wantedLargeBytes) {
      delete reader;
      reader = nullptr;
      BatchOptions options;
      options.io = io;
      options.largeBytes = wantedLargeBytes;
      reader = new BatchReader(options);
      largeBytes = wantedLargeBytes;
    }
    return *reader;
  }
};
ProcessReader ringReaders[kMostThreads];   // the batch's whose turn it is (BatchTurn)
ProcessReader plainReaders[kMostThreads];  // the batch's whose turn it is (BatchTurn)

// How a batch of `fileCount` files is read.
BatchIo IoFor(std::size_t fileCount) {
  return fileCount < kFewestFilesForARing ? BatchIo::kPlain : BatchIo::kAuto;
}

// The process's reader of the batch's thread `share`, for `fileCount` files.
BatchReader& ReaderFor(std::size_t share, std::size_t fileCount, std::uint64_t largeBytes) {
  const BatchIo io = IoFor(fileCount);
  return (io == BatchIo::kPlain ? plainReaders : ringReaders)[share].For(largeBytes, io);
}

// One batch at a time. A batch that waits for its turn (behind another control's stream,
// whose writer may say nothing for long) looks at its cancel every slice. A flag under a
// condition rather than a timed mutex, whose timed lock the thread sanitizer cannot follow.
class BatchTurn {
 public:
  // False when the request was cancelled before its turn came.
  bool Take(const BatchRequest& request) {
    std::unique_lock hold(lock_);
    while (taken_) {
      if (CancelRequested(request)) return false;
      free_.wait_for(hold, kSlice);
    }
    taken_ = true;
    return true;
  }
  void Give() {
    {
      std::lock_guard hold(lock_);
      taken_ = false;
    }
    free_.notify_one();
  }

 private:
  static constexpr auto kSlice = std::chrono::milliseconds(50);
  std::mutex lock_;
  std::condition_variable free_;
  bool taken_ = false;  // guarded by lock_
};
BatchTurn batchTurn;

// What the run may keep open for the caller, in descriptors of the caller's table. A file
// that a run opens may be a FIFO whose writer is already writing: once opened, its bytes
// reach the caller only through that descriptor. So every file that a sharing thread opens
// holds one unit of the budget from its opening to its end (given back unless the file is
// handed over), and a file opened with no unit left would have nowhere to go: its name is
// looked at first instead, and a FIFO is left unopened for the caller to open.
class HandOverBudget {
 public:
  void Set(std::int64_t units) { left_.store(units, std::memory_order_relaxed); }
  bool Take() {
    if (left_.fetch_sub(1, std::memory_order_relaxed) > 0) return true;
    left_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  void Give() { left_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> left_{0};
};

// The flags under which what a run opens may stay open beyond the share that opened it.
constexpr std::uint32_t kKeepsStreams = kBatchHandOverStreams | kBatchReadStreams;

// Descriptors left to the caller beyond what a run hands over: what it needs meanwhile (a
// large file, its output, the engine's own) must still open.
constexpr std::int64_t kDescriptorsLeftToCaller = 8;

// The descriptors that this thread's table can still take: its limit less those open; 0
// when either cannot be known. Since Linux 6.2 the size of the table's folder in /proc is
// the number open, one call; before, the folder is listed.
std::int64_t FreeDescriptors() {
  constexpr char kTable[] = "/proc/thread-self/fd";
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  struct stat table;
  if (::stat(kTable, &table) != 0) return 0;
  std::int64_t used = table.st_size;
  if (used == 0) {
    DIR* open = ::opendir(kTable);
    if (open == nullptr) return 0;
    used = -1;  // the listing's own
    while (const dirent* entry = ::readdir(open)) used += entry->d_name[0] != '.';
    ::closedir(open);
  }
  const std::int64_t most = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT32_MAX
                                ? INT32_MAX
                                : static_cast<std::int64_t>(limit.rlim_cur);
  return std::max<std::int64_t>(0, most - used);
}

bool Asked(std::uint32_t algorithms, unsigned index) {
  return (algorithms & (1u << index)) != 0;
}

// The algorithms of one file: its own, else the request's.
std::uint32_t AlgorithmsOf(const BatchRequest& request, const BatchFile& file) {
  return file.algorithms != 0 ? file.algorithms : request.algorithms;
}

// Hands each file of a request to its fileDone, once, when its outcome is final. A thread on
// the caller's descriptor table calls it itself; a share with a table of its own must not
// run the caller's code, whose descriptors it does not have, and queues its files for the
// caller's thread. That thread hands them over between its own files while it reads its
// share, then waits for the others' until they end: a thread of the run's own for this, a
// third beside the two shares of two CPUs, cost a quarter of a run of small files in its
// wake-ups. Files come in whatever order they end; each is marked by the one thread that
// writes it at the time (its share's, a reader of large files, then the caller's).
class Publisher {
 public:
  explicit Publisher(BatchRequest& request)
      : request_(request), published_(request.count, 0), caller_(std::this_thread::get_id()) {
    if (request.fileDone == nullptr) return;
    // Every file fits: no allocation once the run goes on.
    waiting_.reserve(request.count);
    taken_.reserve(request.count);
  }
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // `ownTable`: called on a thread with a descriptor table of its own.
  void Done(std::size_t index, bool ownTable = false) {
    if (published_[index] != 0 || request_.files[index].outcome == kBatchNotRun) return;
    published_[index] = 1;
    if (request_.fileDone == nullptr) return;
    if (ownTable) {
      std::lock_guard hold(lock_);
      waiting_.push_back(static_cast<std::uint32_t>(index));
      queued_.store(true, std::memory_order_release);
      if (callerWaits_) changed_.notify_one();
      return;
    }
    request_.fileDone(request_.context, static_cast<std::uint32_t>(index));
    if (queued_.load(std::memory_order_acquire) && std::this_thread::get_id() == caller_) {
      DeliverQueued();
    }
  }

  // A share on a thread of its own has ended: none of its files comes after this.
  void ShareEnded() {
    std::lock_guard hold(lock_);
    ++sharesEnded_;
    if (callerWaits_) changed_.notify_one();
  }

  // On the caller's thread: hands over the files that shares on threads of their own queue,
  // until `shares` of them have ended.
  void DeliverUntilEnded(std::size_t shares) {
    if (request_.fileDone == nullptr) return;
    std::unique_lock hold(lock_);
    for (;;) {
      callerWaits_ = true;
      changed_.wait(hold, [&] { return !waiting_.empty() || sharesEnded_ >= shares; });
      callerWaits_ = false;
      if (waiting_.empty()) return;
      hold.unlock();
      DeliverQueued();
      hold.lock();
    }
  }

 private:
  // On the caller's thread.
  void DeliverQueued() {
    {
      std::lock_guard hold(lock_);
      taken_.swap(waiting_);
      queued_.store(false, std::memory_order_relaxed);
    }
    for (const std::uint32_t index : taken_) request_.fileDone(request_.context, index);
    taken_.clear();
  }

  BatchRequest& request_;
  std::vector<std::uint8_t> published_;
  const std::thread::id caller_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::uint32_t> waiting_;  // guarded by lock_
  std::vector<std::uint32_t> taken_;    // the caller's thread's
  std::atomic<bool> queued_{false};     // waiting_ holds files
  std::size_t sharesEnded_ = 0;         // guarded by lock_
  bool callerWaits_ = false;            // guarded by lock_
};

// A regular file of kBatchOwnThreadFrom bytes or more, left by its share for a thread of its
// own: on the descriptor the share opened, which holds a unit of the run's HandOverBudget,
// or (-1) opened again by name, which must then show the same file.
struct LargeFile {
  std::uint32_t index = 0;
  int fd = -1;
  FileIdentity atOpen;
};

}  // namespace

std::int64_t Nanoseconds(std::int64_t seconds, std::uint32_t nanoseconds) {
  // Beyond about 292 years either side of 1970 a time keeps the nearest one that fits.
  using Limits = std::numeric_limits<std::int64_t>;
  const __int128 total = static_cast<__int128>(seconds) * 1000000000 + nanoseconds;
  return static_cast<std::int64_t>(std::clamp<__int128>(total, Limits::min(), Limits::max()));
}

namespace {

// One lane run through the single-stream block function this process chose (the SHA
// extensions for SHA-1 and SHA-256): a job moves between the lanes and this between two
// pieces, since both take its state in and give it back whole.
template <std::size_t N, const CompressPath& (*Chosen)()>
void SingleStream(lanes::LaneStates<N>& states, const std::uint8_t* const* data,
                  std::uint32_t active, std::size_t count) {
  for (std::size_t lane = 0; lane < lanes::kMaxLanes; ++lane) {
    if ((active >> lane & 1) == 0) continue;
    std::uint32_t state[N];
    for (std::size_t w = 0; w < N; ++w) state[w] = states.words[w][lane];
    Chosen().function(state, data[lane], count);
    for (std::size_t w = 0; w < N; ++w) states.words[w][lane] = state[w];
  }
}

const lanes::LanePath<4> kMd5Single{"single", {SingleStream<4, Md5Path>, 1}, nullptr};
const lanes::LanePath<5> kSha1Single{"single", {SingleStream<5, Sha1Path>, 1}, nullptr};
const lanes::LanePath<8> kSha256Single{"single", {SingleStream<8, Sha256Path>, 1}, nullptr};

// How many pieces a round must hold for the lanes to beat the single stream: a wide kernel
// with few lanes busy runs at the share of its lanes that are (measured here, AVX-512 against
// the SHA extensions and the MD5 path). The portable lanes never do.
std::size_t LanesWorthFrom(const char* lanePath, std::size_t avx512, std::size_t avx2) {
  if (std::strcmp(lanePath, "avx512-16") == 0) return avx512;
  if (std::strcmp(lanePath, "avx2-8") == 0) return avx2;
  return std::numeric_limits<std::size_t>::max();
}

// An algorithm's two ways through a round's pieces: the lanes, or one after the other.
template <class Manager, const lanes::LanePath<Manager::Job::kDigestBytes / 4>& Single>
class Digests {
 public:
  using Job = typename Manager::Job;

  Digests(std::size_t avx512, std::size_t avx2) {
    lanes_.Init();
    single_.Init(Single);
    worthFrom_ = LanesWorthFrom(lanes_.PathName(), avx512, avx2);
  }

  struct Piece {
    Job* job;
    const std::uint8_t* data;
    std::size_t length;
    std::uint32_t flags;
  };

  // Runs every piece to its end, in the lanes when there are enough of them.
  void Run(const std::vector<Piece>& pieces) {
    Manager& manager = pieces.size() >= worthFrom_ ? lanes_ : single_;
    for (const Piece& piece : pieces) {
      manager.Submit(piece.job, piece.data, piece.length, piece.flags);
    }
    while (manager.Flush() != nullptr) {
    }
  }

 private:
  Manager lanes_;
  Manager single_;
  std::size_t worthFrom_;
};

// The running state of one file: the 32-bit sums here, the digests in the lanes.
struct FileState {
  bool started = false;
  bool ended = false;     // its End came, without a failure: to be finished at the round's end
  bool reserved = false;  // holds a unit of the hand-over budget
  std::uint32_t algorithms = 0;
  std::uint32_t adler32 = kAdler32Start;
  std::uint32_t crc32 = kCrc32Start;
  std::uint32_t quv32 = kQuv32Start;
  lanes::Md5LaneJob md5;
  lanes::Sha1LaneJob sha1;
  lanes::Sha256LaneJob sha256;
};

// A look by name: false for a FIFO, device or socket, which is then left unopened. Opening a
// FIFO, even for an instant, would let a writer that waits for a reader in, and what it wrote
// would be lost with a descriptor closed unread. The reader judges the descriptor it opens
// again, should a FIFO have taken the name since.
bool MayOpenByName(BatchFile& file) {
  struct stat named;
  if (::stat(file.path, &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
    file.outcome = kBatchNotRegular;
    return false;
  }
  return true;
}

// Digests the pieces that the reader hands over: the 32-bit sums as they come, MD5, SHA-1
// and SHA-256 in lanes across the files in flight. The pieces of a round stay valid until
// its end, so the lanes take them in place and are driven to the end of every piece there.
class BatchDigester final : public BatchConsumer {
 public:
  // `handOver`: the descriptors of files that are no regular file go back to the caller, as
  // far as `budget` allows. `ownTable`: this share's thread has a descriptor table of its own.
  BatchDigester(BatchRequest& request, bool handOver, HandOverBudget& budget,
                Publisher& publisher, std::vector<LargeFile>& large, bool ownTable)
      : request_(request),
        handOver_(handOver),
        budget_(budget),
        publisher_(publisher),
        large_(large),
        ownTable_(ownTable) {}

  // From now on digests the request's files [first, end), once those before have ended.
  void Take(std::uint32_t first, std::uint32_t end) {
    first_ = first;
    files_.assign(end - first, FileState{});
    for (std::uint32_t i = first; i < end; ++i) {
      files_[i - first].algorithms = AlgorithmsOf(request_, request_.files[i]);
    }
  }

  // A unit of the budget for the file `index` of the request, which may then be opened and,
  // should it be a stream, kept for the caller; false when none can be had. At most
  // kMostPassedDescriptors at once, so that what a share keeps passes in one message.
  bool Reserve(std::size_t index) {
    FileState& file = files_[index - first_];
    if (file.reserved) return true;
    if (reserved_ >= kMostPassedDescriptors || !budget_.Take()) return false;
    file.reserved = true;
    ++reserved_;
    return true;
  }

  void Piece(std::size_t index, const std::uint8_t* data, std::size_t length) override {
    FileState& file = files_[index - first_];
    const std::uint32_t flags = file.started ? lanes::kUpdate : lanes::kFirst;
    file.started = true;
    const auto bytes = static_cast<std::uint32_t>(length);  // at most a slot
    const std::uint32_t algorithms = file.algorithms;
    if (Asked(algorithms, kBatchAdler32)) file.adler32 = Adler32Update(file.adler32, data, bytes);
    if (Asked(algorithms, kBatchCrc32)) file.crc32 = Crc32Update(file.crc32, data, bytes);
    if (Asked(algorithms, kBatchQuv32)) file.quv32 = Quv32Update(file.quv32, data, bytes);
    if (Md5Asked(algorithms)) md5Pieces_.push_back({&file.md5, data, length, flags});
    if (Asked(algorithms, kBatchSha1)) sha1Pieces_.push_back({&file.sha1, data, length, flags});
    if (Asked(algorithms, kBatchSha256)) sha256Pieces_.push_back({&file.sha256, data, length, flags});
    if (request_.bytesDone != nullptr) {
      std::atomic_ref<std::uint64_t>(*request_.bytesDone)
          .fetch_add(length, std::memory_order_relaxed);
    }
  }

  void End(const BatchFileEnd& end) override {
    BatchFile& out = request_.files[end.index];
    out.device = end.atOpen.device;
    out.inode = end.atOpen.inode;
    out.modifiedNs = Nanoseconds(end.atOpen.mtimeSeconds, end.atOpen.mtimeNanoseconds);
    out.changedNs = Nanoseconds(end.atOpen.ctimeSeconds, end.atOpen.ctimeNanoseconds);
    // A stream that took a name after its look (no unit was taken for it) is kept too when
    // a unit can still be had.
    const bool kept =
        end.fd >= 0 && handOver_ && end.kind == BatchFileKind::kNotRegular && Reserve(end.index);
    // A large file is read on the descriptor opened here when it can reach the reader of
    // large files (this is the caller's table) and a unit of the budget can go with it, to
    // be given back when that read closes it; else it is opened again when its turn comes.
    const bool large = end.kind == BatchFileKind::kLarge && end.error == 0 &&
                       request_.largeFrom == 0;
    int largeFd = -1;
    if (large && end.fd >= 0 && !ownTable_ && Reserve(end.index)) {
      largeFd = end.fd;
      files_[end.index - first_].reserved = false;
      --reserved_;
    }
    if (kept) {
      out.fd = end.fd;
    } else if (largeFd < 0) {
      if (end.fd >= 0) ::close(end.fd);  // left for the caller's other paths, which open it again
      Release(end.index);
    }
    if (end.error == ECANCELED) return;  // not run
    // An open refused for want of descriptors opened nothing: a stream is left to the
    // caller, unopened, as a look at its name would have left it.
    if (handOver_ && (end.error == EMFILE || end.error == ENFILE) &&
        !MayOpenByName(request_.files[end.index])) {
      return;
    }
    if (end.error != 0) {
      out.outcome = kBatchFailed;
      out.error = end.error;
      publisher_.Done(end.index, ownTable_);
      return;
    }
    switch (end.kind) {
      case BatchFileKind::kNotRegular:
        out.outcome = kBatchNotRegular;
        return;
      case BatchFileKind::kLarge:
        if (large) {
          // For a thread of its own, after the batch's other files.
          try {
            large_.push_back({static_cast<std::uint32_t>(end.index), largeFd, end.atOpen});
          } catch (const std::bad_alloc&) {
            if (largeFd >= 0) {
              ::close(largeFd);
              budget_.Give();
            }
            out.outcome = kBatchFailed;
            out.error = ENOMEM;
            publisher_.Done(end.index, ownTable_);
          }
          return;
        }
        out.outcome = kBatchLarge;
        out.size = end.atOpen.size;
        publisher_.Done(end.index, ownTable_);
        return;
      case BatchFileKind::kRead:
        break;
    }
    out.size = end.bytes;
    out.outcome = end.changed ? kBatchChanged : kBatchDone;
    if (!end.changed) {
      files_[end.index - first_].ended = true;
      ended_.push_back(end.index);
    } else {
      publisher_.Done(end.index, ownTable_);
    }
  }

  void RoundEnd() override {
    // Every piece of the round to its end, then the ends of the files that ended.
    Drain();
    if (ended_.empty()) return;
    static constexpr std::uint8_t kNothing[1] = {};
    for (const std::size_t index : ended_) {
      FileState& file = files_[index - first_];
      // A file that gave no piece is the empty message.
      const std::uint32_t flags = file.started ? lanes::kLast : lanes::kEntire;
      const std::uint32_t algorithms = file.algorithms;
      if (Md5Asked(algorithms)) md5Pieces_.push_back({&file.md5, kNothing, 0, flags});
      if (Asked(algorithms, kBatchSha1)) sha1Pieces_.push_back({&file.sha1, kNothing, 0, flags});
      if (Asked(algorithms, kBatchSha256)) {
        sha256Pieces_.push_back({&file.sha256, kNothing, 0, flags});
      }
    }
    Drain();
    for (const std::size_t index : ended_) {
      Finish(index);
      publisher_.Done(index, ownTable_);
    }
    ended_.clear();
  }

  bool CancelRequested() override { return quvsum::CancelRequested(request_); }

 private:
  static bool Md5Asked(std::uint32_t algorithms) {
    return Asked(algorithms, kBatchMd5) || Asked(algorithms, kBatchMd5_32);
  }

  void Release(std::size_t index) {
    FileState& file = files_[index - first_];
    if (!file.reserved) return;
    file.reserved = false;
    --reserved_;
    budget_.Give();
  }

  void Drain() {
    md5_.Run(md5Pieces_);
    sha1_.Run(sha1Pieces_);
    sha256_.Run(sha256Pieces_);
    md5Pieces_.clear();
    sha1Pieces_.clear();
    sha256Pieces_.clear();
  }

  void Finish(std::size_t index) {
    const FileState& file = files_[index - first_];
    BatchFile& out = request_.files[index];
    const std::uint32_t algorithms = file.algorithms;
    if (Asked(algorithms, kBatchAdler32)) FormatHex32(file.adler32, out.digests[kBatchAdler32]);
    if (Asked(algorithms, kBatchCrc32)) FormatHex32(file.crc32, out.digests[kBatchCrc32]);
    if (Asked(algorithms, kBatchQuv32)) FormatHex32(file.quv32, out.digests[kBatchQuv32]);
    if (Asked(algorithms, kBatchSha256)) {
      FormatHexBytes(file.sha256.digest, kSha256DigestBytes, out.digests[kBatchSha256]);
    }
    if (Asked(algorithms, kBatchSha1)) {
      FormatHexBytes(file.sha1.digest, kSha1DigestBytes, out.digests[kBatchSha1]);
    }
    if (Md5Asked(algorithms)) WriteMd5Texts(file.md5.digest, algorithms, out);
  }

  BatchRequest& request_;
  std::size_t first_ = 0;
  std::vector<FileState> files_;
  std::vector<std::size_t> ended_;
  bool handOver_;
  HandOverBudget& budget_;
  Publisher& publisher_;
  std::vector<LargeFile>& large_;  // the share's
  bool ownTable_;
  std::size_t reserved_ = 0;  // files holding a unit: in flight, or kept for the caller
  // Lanes from 2 busy ones on for MD5, 6 for SHA-1 and 9 for SHA-256 with AVX-512; with
  // AVX2, whose SHA-256 lanes never beat the SHA extensions, from 2 and 6.
  Digests<lanes::Md5LaneManager, kMd5Single> md5_{2, 2};
  Digests<lanes::Sha1LaneManager, kSha1Single> sha1_{6, 6};
  Digests<lanes::Sha256LaneManager, kSha256Single> sha256_{9, 64};
  std::vector<Digests<lanes::Md5LaneManager, kMd5Single>::Piece> md5Pieces_;
  std::vector<Digests<lanes::Sha1LaneManager, kSha1Single>::Piece> sha1Pieces_;
  std::vector<Digests<lanes::Sha256LaneManager, kSha256Single>::Piece> sha256Pieces_;
};

// The files of a run, taken by its shares a run of neighbouring files at a time: a share
// that goes faster (smaller files, or no caller's work beside its own) takes more of them.
class FileRuns {
 public:
  // Each run ends with fewer files in flight, so a share alone takes them all at once.
  FileRuns(std::uint32_t count, std::size_t shares)
      : count_(count),
        step_(shares == 1 ? std::max<std::uint64_t>(count, 1)
                          : std::clamp<std::uint64_t>(count / (shares * 8),
                                                      kFewestFilesPerThread, 512)) {}
  // The next run [first, end); false when none is left.
  bool Take(std::uint32_t& first, std::uint32_t& end) {
    const std::uint64_t from = next_.fetch_add(step_, std::memory_order_relaxed);
    if (from >= count_) return false;
    first = static_cast<std::uint32_t>(from);
    end = static_cast<std::uint32_t>(std::min<std::uint64_t>(from + step_, count_));
    return true;
  }

 private:
  const std::uint64_t count_;
  const std::uint64_t step_;
  std::atomic<std::uint64_t> next_{0};
};

// A thread of a batch: runs of neighbouring files, each looked at, read and digested there
// with its own reader and digests. Shares write only the files they took.
struct Share {
  BatchRequest* request = nullptr;
  FileRuns* runs = nullptr;  // the batch's
  struct Run {
    std::uint32_t first, end;
  };
  std::vector<Run> taken;  // the runs of files this share took
  std::size_t reader = 0;  // which of the process's readers
  std::uint64_t largeBytes = 0;
  bool plainReads = false;  // sanitized, on a thread of a batch of several
  bool ownTable = false;    // a thread with a descriptor table of its own
  // That thread's reader, made in its table (a ring serves the table it was made in).
  BatchReader* ownReader = nullptr;
  // With kBatchHandOverStreams, a thread with a table of its own sends what it hands over
  // through this socket to the caller's table (descriptor_passing.h); -1: none.
  int passingSocket = -1;
  HandOverBudget* budget = nullptr;  // the run's, shared by its shares
  Publisher* publisher = nullptr;    // the run's
  std::vector<LargeFile> large;      // left for threads of their own
  bool cancelled = false;
};

// Reads the request's files [from, to) with `digester`, looking at each name first unless
// `handOver`; false when the run was cancelled.
bool ReadRun(Share& share, std::uint32_t from, std::uint32_t to, BatchDigester& digester,
             bool handOver) {
  BatchRequest& request = *share.request;
  std::vector<const char*> paths;
  std::vector<std::size_t> indexes;  // in the request, of each path given to the reader
  BatchReader* reader = nullptr;
  try {
    paths.reserve(to - from);
    indexes.reserve(to - from);
    for (std::uint32_t i = from; i < to; ++i) {
      BatchFile& file = request.files[i];
      if (file.fd >= 0) continue;  // read by the caller, after the others
      if (file.path == nullptr || (file.algorithms & ~kBatchAllAlgorithms) != 0) {
        file.outcome = kBatchFailed;
        file.error = file.path == nullptr ? ENOENT : EINVAL;
        share.publisher->Done(i, share.ownTable);
        continue;
      }
      // Unless the caller takes what is opened.
      if (!handOver && !MayOpenByName(file)) continue;
      paths.push_back(file.path);
      indexes.push_back(i);
    }
    if (paths.empty()) return true;
    reader = share.ownReader != nullptr
                 ? share.ownReader
                 : &ReaderFor(share.reader, share.plainReads ? 0 : request.count,
                              share.largeBytes);
  } catch (const std::bad_alloc&) {
    for (std::uint32_t i = from; i < to; ++i) {
      if (request.files[i].fd >= 0 || request.files[i].outcome != kBatchNotRun) continue;
      request.files[i].outcome = kBatchFailed;
      request.files[i].error = ENOMEM;
    }
    return true;
  }

  // The reader numbers its files by their place in `paths`; the digester, by the request's.
  class Renumbered final : public BatchConsumer {
   public:
    Renumbered(BatchRequest& request, BatchDigester& digester,
               const std::vector<std::size_t>& indexes, bool handOver)
        : request_(request), digester_(digester), indexes_(indexes), handOver_(handOver) {}
    void Piece(std::size_t index, const std::uint8_t* data, std::size_t length) override {
      digester_.Piece(indexes_[index], data, length);
    }
    void End(const BatchFileEnd& end) override {
      BatchFileEnd renumbered = end;
      renumbered.index = indexes_[end.index];
      digester_.End(renumbered);
    }
    void RoundEnd() override { digester_.RoundEnd(); }
    bool CancelRequested() override { return digester_.CancelRequested(); }
    bool MayOpen(std::size_t index) override {
      // Without a hand-over every name was looked at before the run.
      return !handOver_ || digester_.Reserve(indexes_[index]) ||
             MayOpenByName(request_.files[indexes_[index]]);
    }

   private:
    BatchRequest& request_;
    BatchDigester& digester_;
    const std::vector<std::size_t>& indexes_;
    bool handOver_;
  } consumer(request, digester, indexes, handOver);

  const BatchRunOutcome outcome = reader->Run(AT_FDCWD, paths.data(), paths.size(), consumer);
  if (outcome.error != 0) {
    for (const std::size_t index : indexes) {
      request.files[index].outcome = kBatchFailed;
      request.files[index].error = outcome.error;
    }
  }
  return !outcome.cancelled;
}

void RunShare(Share& share) {
  BatchRequest& request = *share.request;
  // What this thread opens can be the caller's: on the caller's table, or passed to it.
  const bool handOver = (request.flags & kKeepsStreams) != 0 &&
                        (!share.ownTable || share.passingSocket >= 0);
  std::optional<BatchDigester> digester;
  try {
    digester.emplace(request, handOver, *share.budget, *share.publisher, share.large,
                     share.ownTable);
  } catch (const std::bad_alloc&) {
    // Every run this share takes then fails with ENOMEM, below.
  }
  std::uint32_t first, end;
  while (share.runs->Take(first, end)) {
    try {
      share.taken.push_back({first, end});
      if (!digester) throw std::bad_alloc();
      digester->Take(first, end);
    } catch (const std::bad_alloc&) {
      for (std::uint32_t i = first; i < end; ++i) {
        if (request.files[i].fd >= 0) continue;  // read by the caller, after the others
        request.files[i].outcome = kBatchFailed;
        request.files[i].error = ENOMEM;
      }
      continue;
    }
    if (!ReadRun(share, first, end, *digester, handOver)) {
      share.cancelled = true;
      break;
    }
  }
  if (!share.ownTable || !handOver) return;
  // This table ends with the thread: what it holds for the caller goes to the caller's. A
  // file stays failed until its descriptor arrives there: once opened, a stream's bytes can
  // reach the caller through nothing else, so it must never look unopened.
  std::vector<std::uint32_t> indexes;
  std::vector<int> descriptors;
  try {
    for (const Share::Run& run : share.taken) {
      for (std::uint32_t i = run.first; i < run.end; ++i) {
        BatchFile& file = request.files[i];
        if (file.outcome != kBatchNotRegular || file.fd < 0) continue;
        indexes.push_back(i);
        descriptors.push_back(file.fd);
      }
    }
  } catch (const std::bad_alloc&) {
    indexes.clear();
    descriptors.clear();
    for (const Share::Run& run : share.taken) {
      for (std::uint32_t i = run.first; i < run.end; ++i) {
        BatchFile& file = request.files[i];
        if (file.outcome != kBatchNotRegular || file.fd < 0) continue;
        ::close(std::exchange(file.fd, -1));
        file.outcome = kBatchFailed;
        file.error = ENOMEM;
      }
    }
    return;
  }
  if (descriptors.empty()) return;
  const int failure =
      PassDescriptors(share.passingSocket, indexes, descriptors) ? kNotYetReceived : errno;
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    BatchFile& file = request.files[indexes[k]];
    file.fd = -1;
    file.outcome = kBatchFailed;
    file.error = failure;
    ::close(descriptors[k]);
  }
}

// A share on a thread of its own, with a descriptor table of its own: the files it opens
// and closes then take no lock that the other threads take, and no look at a descriptor
// counts references. The table starts as a copy of the process's, which is closed at once
// but for standard input, output and error (a diagnostic written here still goes where the
// process's go) and the socket that passes descriptors to the caller, so that no other
// descriptor of the process stays open here. Where the kernel refuses (a seccomp filter),
// the share runs on the process's table.
//
// A ring serves the table it was made in, and this one ends with the thread: the share makes
// its own ring here, for its files alone. Its setting up costs tens of microseconds; plain
// calls cost a few more per file than the ring's, which on a virtual machine, where every
// system call is dear, made this share twice as slow as the caller's.
void RunShareOnItsOwn(Share& share) {
  struct Ended {
    Publisher& publisher;
    ~Ended() { publisher.ShareEnded(); }
  } ended{*share.publisher};
  if (kThreadSanitizer || ::unshare(CLONE_FILES) != 0) return RunShare(share);
  const int kept = share.passingSocket;  // above 2, or -1
  if (kept < 0) {
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
  } else {
    if (kept > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(kept - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(kept + 1), ~0u, 0u);
  }
  share.ownTable = true;
  std::optional<BatchReader> reader;
  try {
    BatchOptions options;
    options.io = IoFor(share.request->count);
    options.largeBytes = share.largeBytes;
    reader.emplace(options);
    share.ownReader = &*reader;
  } catch (const std::bad_alloc&) {
    share.plainReads = true;  // the process's plain reader, which has no ring
  }
  RunShare(share);
  share.ownReader = nullptr;
}

// Reads `large` (from the shares, in any order) on threads of their own: in the files' order,
// as many at once as the request has threads, each with its digests spread over its part of
// the CPUs. Every descriptor of `large` is closed. False when the run was cancelled.
bool ReadLargeFiles(BatchRequest& request, std::vector<LargeFile>& large, Publisher& publisher,
                    HandOverBudget& budget, bool cancelled) {
  if (large.empty()) return !cancelled;
  std::ranges::sort(large, {}, &LargeFile::index);
  const std::size_t atOnce =
      std::clamp<std::size_t>(request.threads, 1, std::min(large.size(), kMostThreads));
  const std::size_t digestThreads = std::max<std::size_t>(1, UsableCpus() / atOnce);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{cancelled};
  const auto readNext = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < large.size();) {
      LargeFile& one = large[k];
      struct GiveBack {
        LargeFile& one;
        HandOverBudget& budget;
        ~GiveBack() {
          if (one.fd < 0) return;
          ::close(one.fd);
          budget.Give();
        }
      } giveBack{one, budget};
      if (stopped.load()) continue;
      BatchFile& file = request.files[one.index];
      int fd = one.fd;
      if (fd < 0) {
        // Opened again by name: it must be the file that the batch looked at.
        fd = ::open(file.path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat now;
        if (fd < 0) {
          file.outcome = kBatchFailed;
          file.error = errno;
        } else if (::fstat(fd, &now) != 0 || now.st_dev != one.atOpen.device ||
                   now.st_ino != one.atOpen.inode) {
          file.outcome = kBatchChanged;
        }
      }
      if (file.outcome == kBatchNotRun &&
          !ReadOnItsOwn(request, file, fd, digestThreads, &one.atOpen)) {
        stopped = true;
      }
      if (fd >= 0 && fd != one.fd) ::close(fd);
      publisher.Done(one.index);
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t k = 1; k < atOnce; ++k) {
    try {
      threads.emplace_back(readNext);
    } catch (const std::system_error&) {
      break;  // fewer at once
    }
  }
  readNext();
  for (std::thread& thread : threads) thread.join();
  return !stopped.load();
}

// Reads, in the files' order, the descriptors given with the request and, with
// kBatchReadStreams, the streams among its files. False when the run was cancelled.
bool ReadStreams(BatchRequest& request, Publisher& publisher) {
  const bool readStreams = (request.flags & kBatchReadStreams) != 0;
  if (readStreams) {
    // A FIFO named twice is read twice, each time to the end of a writer: the run keeps one
    // descriptor of each, the first, and the later namings open it again at their turn. The
    // others are closed now, before any read: all of a FIFO's readers share its bytes, so
    // closing them loses nothing while the first stays open.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;
    for (std::uint32_t i = 0; i < request.count; ++i) {
      BatchFile& file = request.files[i];
      struct stat info;
      if (file.outcome != kBatchNotRegular || file.fd < 0 || ::fstat(file.fd, &info) != 0 ||
          !S_ISFIFO(info.st_mode)) {
        continue;
      }
      const std::pair<std::uint64_t, std::uint64_t> identity(info.st_dev, info.st_ino);
      if (std::ranges::find(kept, identity) == kept.end()) {
        kept.push_back(identity);
      } else {
        ::close(std::exchange(file.fd, -1));
      }
    }
  }
  for (std::uint32_t i = 0; i < request.count; ++i) {
    BatchFile& file = request.files[i];
    if (file.fd >= 0 && file.outcome == kBatchNotRun) {
      // Given: read once, from where it stands; it stays the caller's.
      if (!StreamRun(request, file)) return false;
      publisher.Done(i);
      continue;
    }
    if (!readStreams || file.outcome != kBatchNotRegular) continue;
    int fd = std::exchange(file.fd, -1);
    struct stat info;
    if (fd < 0) fd = ::open(file.path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    file.outcome = kBatchNotRun;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      file.outcome = kBatchFailed;
      file.error = errno;
    } else if (S_ISDIR(info.st_mode)) {
      file.outcome = kBatchFailed;
      file.error = EISDIR;
    } else {
      const bool finished = ReadOnItsOwn(request, file, fd, UsableCpus(), nullptr);
      if (!finished) {
        ::close(fd);
        return false;
      }
    }
    if (fd >= 0) ::close(fd);
    publisher.Done(i);
  }
  return true;
}

}  // namespace

void WriteMd5Texts(const std::uint8_t* digest, std::uint32_t algorithms, BatchFile& file) {
  char text[kDigestTextBytes];
  FormatHexBytes(digest, kMd5DigestBytes, text);
  if (Asked(algorithms, kBatchMd5)) std::memcpy(file.digests[kBatchMd5], text, 33);
  if (Asked(algorithms, kBatchMd5_32)) {
    std::memcpy(file.digests[kBatchMd5_32], text, 8);
    file.digests[kBatchMd5_32][8] = '\0';
  }
}

std::int32_t BatchRun(void* text1) {
  auto* request = static_cast<BatchRequest*>(text1);
  if (request == nullptr || request->version != kBatchVersion ||
      (request->algorithms & kBatchAllAlgorithms) == 0 ||
      (request->algorithms & ~kBatchAllAlgorithms) != 0 ||
      (request->files == nullptr && request->count != 0) ||
      (request->flags & ~kBatchAllFlags) != 0) {
    return kBatchRunRefused;
  }
  if (!batchTurn.Take(*request)) return kBatchRunCancelled;
  struct GiveBack {
    ~GiveBack() { batchTurn.Give(); }
  } giveBack;
  // A regular file of largeFrom bytes or more is left, else one of kBatchOwnThreadFrom bytes
  // or more is read on a thread of its own; the readers leave those of more than their
  // largeBytes.
  const std::uint64_t largeBytes =
      (request->largeFrom == 0 ? kBatchOwnThreadFrom : request->largeFrom) - 1;
  // Each thread takes runs of neighbouring files.
  const std::size_t shares = std::max<std::size_t>(
      1, std::min({std::size_t{request->threads}, kMostThreads,
                   std::size_t{request->count} / kFewestFilesPerThread}));
  for (std::uint32_t i = 0; i < request->count; ++i) {
    // All but what the caller's other threads may read while the run goes on, which is
    // written atomically.
    BatchFile& file = request->files[i];
    const BatchFile fresh{file.path, file.fd, file.algorithms};
    std::memcpy(static_cast<void*>(&file), &fresh, offsetof(BatchFile, reading));
    std::atomic_ref<std::int32_t>(file.reading).store(0, std::memory_order_relaxed);
    std::atomic_ref<std::uint64_t>(file.bytesRead).store(0, std::memory_order_relaxed);
    std::atomic_ref<std::uint64_t>(file.expectedBytes).store(0, std::memory_order_relaxed);
  }
  FileRuns runs(request->count, shares);
  Share work[kMostThreads];
  for (std::size_t k = 0; k < shares; ++k) {
    work[k].request = request;
    work[k].runs = &runs;
    work[k].reader = k;
    work[k].largeBytes = largeBytes;
    work[k].plainReads = kThreadSanitizer && shares > 1;
  }
  // Threads with tables of their own pass what they hand over to this one's.
  int passing[2] = {-1, -1};
  if ((request->flags & kKeepsStreams) != 0 && shares > 1 && !kThreadSanitizer &&
      OpenPassingSockets(passing)) {
    for (std::size_t k = 1; k < shares; ++k) work[k].passingSocket = passing[1];
  }
  HandOverBudget budget;
  if ((request->flags & kKeepsStreams) != 0) {
    budget.Set(FreeDescriptors() - kDescriptorsLeftToCaller);
  }
  std::optional<Publisher> publisher;
  try {
    publisher.emplace(*request);
  } catch (const std::bad_alloc&) {
    return kBatchRunRefused;
  }
  for (std::size_t k = 0; k < shares; ++k) {
    work[k].budget = &budget;
    work[k].publisher = &*publisher;
  }
  // The caller's thread runs the first share; the files of a thread that cannot be had go
  // to the others.
  std::vector<std::thread> threads;
  for (std::size_t k = 1; k < shares; ++k) {
    try {
      threads.emplace_back(RunShareOnItsOwn, std::ref(work[k]));
    } catch (const std::exception&) {
      break;
    }
  }
  RunShare(work[0]);
  publisher->DeliverUntilEnded(threads.size());
  for (std::thread& thread : threads) thread.join();
  if (passing[0] >= 0) {
    ::close(passing[1]);
    ReceiveDescriptors(passing[0], *request);
    ::close(passing[0]);
  }
  bool cancelled = false;
  std::vector<LargeFile> large;
  for (std::size_t k = 0; k < shares; ++k) {
    cancelled = cancelled || work[k].cancelled;
    large.insert(large.end(), work[k].large.begin(), work[k].large.end());
  }
  // The large files, then the streams, each in the files' order.
  if (!ReadLargeFiles(*request, large, *publisher, budget, cancelled)) cancelled = true;
  if (!cancelled && !ReadStreams(*request, *publisher)) cancelled = true;
  if ((request->flags & kBatchReadStreams) != 0) {
    // What the run opened to read and did not: its own to close.
    for (std::uint32_t i = 0; i < request->count; ++i) {
      BatchFile& file = request->files[i];
      if (file.outcome != kBatchNotRegular) continue;
      if (file.fd >= 0) ::close(std::exchange(file.fd, -1));
      file.outcome = kBatchNotRun;
    }
  }
  // Every file whose outcome is final and has not been handed over yet.
  for (std::uint32_t i = 0; i < request->count; ++i) publisher->Done(i);
  return cancelled ? kBatchRunCancelled : kBatchRunDone;
}

}  // namespace quvsum
