#include "batch_reader.h"

#include <fcntl.h>
#include <liburing.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quvsum {
namespace {

constexpr unsigned kRingEntries = 256;
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr unsigned kStatxMask = STATX_TYPE | STATX_SIZE | STATX_INO | STATX_MTIME | STATX_CTIME;
// statx of the descriptor itself, as fstat: an empty path with AT_EMPTY_PATH.
constexpr char kEmptyPath[] = "";
// The most steps one file takes in a round: the last read, the second look and the close.
constexpr std::size_t kMaxSteps = 3;
static_assert(kMaxBatchFiles * kMaxSteps <= kRingEntries, "a whole round fits in the ring");
// A completion names its file's slot and the step's place in that slot's round.
constexpr unsigned kStepBits = 2;
static_assert(kMaxSteps <= (1u << kStepBits), "the step index fits its bits");
// A step not yet completed, told apart from every result the kernel gives.
constexpr int kPending = 1 << 30;

bool PlainRequested() {
  static const bool plain = [] {
    const char* value = ::secure_getenv("QUVSUM_BATCH_IO");
    return value != nullptr && std::strcmp(value, "plain") == 0;
  }();
  return plain;
}

enum class Step : std::uint8_t { kOpen, kStat, kRead, kStatEnd, kClose };

// How a step is chained to the next of its file in the same round, as io_uring links them:
// kIfWhole goes on only when the step did all it was asked (a read gave every byte asked
// for; anything else cancels the rest with ECANCELED), kAlways goes on whatever the result.
enum class Chain : std::uint8_t { kNone, kIfWhole, kAlways };

struct PlannedStep {
  Step step;
  Chain chain;
  int result;
};

// Where a file stands; each stage is one step (or one chain of steps) per round.
enum class Stage : std::uint8_t { kFree, kOpening, kSizing, kReading, kFinishing };

struct Slot {
  Stage stage = Stage::kFree;
  bool blocking = false;  // O_NONBLOCK was cleared after a read answered EAGAIN
  std::size_t index = 0;
  int fd = -1;
  std::uint64_t bytes = 0;  // delivered so far
  std::size_t want = 0;     // what this round's read asks for
  std::uint8_t* buffer = nullptr;
  FileIdentity atOpen;
  PlannedStep steps[kMaxSteps];
  std::size_t stepCount = 0;
  // Filled by statx, or by fstat on the plain back end, so that both read the same fields.
  struct statx look;
};

bool StepDidAll(const Slot& slot, const PlannedStep& step) {
  if (step.step == Step::kRead) return step.result >= 0 && std::size_t(step.result) == slot.want;
  return step.result >= 0;
}

FileIdentity IdentityOf(const struct statx& look) {
  FileIdentity identity;
  identity.device = makedev(look.stx_dev_major, look.stx_dev_minor);
  identity.inode = look.stx_ino;
  identity.size = look.stx_size;
  identity.mtimeSeconds = look.stx_mtime.tv_sec;
  identity.mtimeNanoseconds = look.stx_mtime.tv_nsec;
  identity.ctimeSeconds = look.stx_ctime.tv_sec;
  identity.ctimeNanoseconds = look.stx_ctime.tv_nsec;
  return identity;
}

int PlainOpen(int dirFd, const char* path) {
  int fd;
  do {
    fd = ::openat(dirFd, path, kOpenFlags);
  } while (fd < 0 && errno == EINTR);
  return fd >= 0 ? fd : -errno;
}

int PlainLook(int fd, struct statx& look) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return -errno;
  look = {};
  look.stx_mask = STATX_BASIC_STATS;
  look.stx_mode = static_cast<std::uint16_t>(info.st_mode);
  look.stx_size = static_cast<std::uint64_t>(info.st_size);
  look.stx_ino = info.st_ino;
  look.stx_dev_major = major(info.st_dev);
  look.stx_dev_minor = minor(info.st_dev);
  look.stx_mtime.tv_sec = info.st_mtim.tv_sec;
  look.stx_mtime.tv_nsec = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  look.stx_ctime.tv_sec = info.st_ctim.tv_sec;
  look.stx_ctime.tv_nsec = static_cast<std::uint32_t>(info.st_ctim.tv_nsec);
  return 0;
}

int PlainRead(int fd, std::uint8_t* buffer, std::size_t length) {
  ssize_t got;
  do {
    got = ::read(fd, buffer, length);
  } while (got < 0 && errno == EINTR);
  return got >= 0 ? static_cast<int>(got) : -errno;
}

}  // namespace

// The reader's fixed state: the ring, the slots and their buffers, and the run's position.
//
// A run goes in rounds. Before each, free slots take the next files (those whose open met
// EMFILE first); each file in flight then plans one step, or one chain of steps, for the
// round; the back end carries out every planned step and records its result; then each
// file's results move it on, and its piece and its end go to the consumer.
struct BatchReader::State {
  BatchOptions options;
  bool ring = false;
  struct io_uring uring {};
  std::uint8_t* buffers = nullptr;
  Slot slots[kMaxBatchFiles];

  // The run under way.
  int dirFd = AT_FDCWD;
  const char* const* paths = nullptr;
  std::size_t count = 0;
  std::size_t next = 0;   // the next file never admitted
  std::size_t limit = 0;  // files in flight at most; lowered after EMFILE
  std::size_t again[kMaxBatchFiles];  // files whose open met EMFILE, to be tried again
  std::size_t againFirst = 0;
  std::size_t againCount = 0;
  std::uint64_t bytesRead = 0;

  explicit State(const BatchOptions& chosen) : options(chosen) {
    options.batchFiles = std::clamp<std::size_t>(options.batchFiles, 1, kMaxBatchFiles);
    void* mapped = ::mmap(nullptr, kMaxBatchFiles * kBatchSlotBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) {
      buffers = static_cast<std::uint8_t*>(mapped);
      for (std::size_t i = 0; i < kMaxBatchFiles; ++i) {
        slots[i].buffer = buffers + i * kBatchSlotBytes;
      }
    }
    if (options.io == BatchIo::kAuto && !PlainRequested()) ring = SetUpRing();
  }

  ~State() {
    if (ring) ::io_uring_queue_exit(&uring);
    if (buffers != nullptr) ::munmap(buffers, kMaxBatchFiles * kBatchSlotBytes);
  }

  // A ring, and every operation the rounds use: a kernel before 5.6 has io_uring without
  // openat, statx or close, and reads at the file's position came with 5.6 too.
  bool SetUpRing() {
    if (::io_uring_queue_init(kRingEntries, &uring, 0) != 0) return false;
    bool usable = (uring.features & IORING_FEAT_RW_CUR_POS) != 0;
    io_uring_probe* probe = ::io_uring_get_probe_ring(&uring);
    if (probe == nullptr) {
      usable = false;
    } else {
      for (const int operation : {IORING_OP_OPENAT, IORING_OP_STATX, IORING_OP_READ,
                                  IORING_OP_CLOSE}) {
        usable = usable && ::io_uring_opcode_supported(probe, operation) != 0;
      }
      ::io_uring_free_probe(probe);
    }
    if (!usable) ::io_uring_queue_exit(&uring);
    return usable;
  }

  BatchRunOutcome Run(int folder, const char* const* files, std::size_t fileCount,
                      BatchConsumer& consumer, std::atomic<std::uint64_t>& progress) {
    dirFd = folder;
    paths = files;
    count = fileCount;
    next = 0;
    limit = options.batchFiles;
    againFirst = againCount = 0;
    bytesRead = 0;
    progress.store(0, std::memory_order_relaxed);

    for (;;) {
      if (consumer.CancelRequested()) {
        Abandon(consumer);
        return {true, 0};
      }
      Admit();
      std::size_t planned = 0;
      for (Slot& slot : slots) planned += Plan(slot);
      if (planned == 0) return {};
      if (ring) {
        CarryOutOnRing(planned);
      } else {
        for (Slot& slot : slots) CarryOutPlain(slot);
      }
      std::size_t held = 0;
      for (Slot& slot : slots) {
        if (slot.stage == Stage::kOpening) {
          held += slot.steps[0].result >= 0;
        } else {
          Advance(slot, consumer, progress);
          held += slot.fd >= 0;
        }
      }
      // Last, once the descriptors this round leaves open are known.
      for (Slot& slot : slots) {
        if (slot.stage == Stage::kOpening) Opened(slot, held, consumer);
      }
      consumer.RoundEnd();
    }
  }

  // Free slots take files, first those to be tried again, while fewer than `limit` are in
  // flight.
  void Admit() {
    std::size_t inFlight = 0;
    for (const Slot& slot : slots) inFlight += slot.stage != Stage::kFree;
    for (Slot& slot : slots) {
      if (inFlight >= limit) return;
      if (slot.stage != Stage::kFree) continue;
      if (againCount > 0) {
        slot.index = again[againFirst];
        againFirst = (againFirst + 1) % kMaxBatchFiles;
        --againCount;
      } else if (next < count) {
        slot.index = next++;
      } else {
        return;
      }
      slot.stage = Stage::kOpening;
      slot.fd = -1;
      slot.bytes = 0;
      slot.blocking = false;
      slot.atOpen = {};
      ++inFlight;
    }
  }

  // This round's steps for the file in `slot`; returns how many.
  std::size_t Plan(Slot& slot) {
    slot.stepCount = 0;
    auto add = [&slot](Step step, Chain chain) {
      slot.steps[slot.stepCount++] = {step, chain, kPending};
    };
    switch (slot.stage) {
      case Stage::kFree:
        break;
      case Stage::kOpening:
        add(Step::kOpen, Chain::kNone);
        break;
      case Stage::kSizing:
        add(Step::kStat, Chain::kNone);
        break;
      case Stage::kReading: {
        const std::uint64_t size = slot.atOpen.size;
        const std::uint64_t left = size - slot.bytes;
        slot.want = size == 0 ? kBatchSlotBytes
                              : static_cast<std::size_t>(std::min<std::uint64_t>(left,
                                                                                 kBatchSlotBytes));
        if (size != 0 && slot.want == left) {
          // The read that should reach the end takes the second look and the close with it.
          // A read that gives less breaks the chain, so the descriptor stays open to read on
          // or to be looked at after the end it met; the close runs even when the look
          // fails.
          add(Step::kRead, Chain::kIfWhole);
          add(Step::kStatEnd, Chain::kAlways);
          add(Step::kClose, Chain::kNone);
        } else {
          add(Step::kRead, Chain::kNone);
        }
        break;
      }
      case Stage::kFinishing:
        add(Step::kStatEnd, Chain::kAlways);
        add(Step::kClose, Chain::kNone);
        break;
    }
    return slot.stepCount;
  }

  void CarryOutPlain(Slot& slot) {
    bool cancelled = false;
    for (std::size_t i = 0; i < slot.stepCount; ++i) {
      PlannedStep& step = slot.steps[i];
      if (cancelled) {
        step.result = -ECANCELED;
        continue;
      }
      switch (step.step) {
        case Step::kOpen:
          step.result = PlainOpen(dirFd, paths[slot.index]);
          break;
        case Step::kStat:
        case Step::kStatEnd:
          step.result = PlainLook(slot.fd, slot.look);
          break;
        case Step::kRead:
          step.result = PlainRead(slot.fd, slot.buffer, slot.want);
          break;
        case Step::kClose:
          step.result = ::close(slot.fd) == 0 ? 0 : -errno;
          break;
      }
      cancelled = step.chain == Chain::kIfWhole && !StepDidAll(slot, step);
    }
  }

  void CarryOutOnRing(std::size_t planned) {
    for (std::size_t s = 0; s < kMaxBatchFiles; ++s) {
      Slot& slot = slots[s];
      for (std::size_t i = 0; i < slot.stepCount; ++i) {
        PlannedStep& step = slot.steps[i];
        // Never null: a round never holds more steps than the ring has entries, and the
        // previous round's were all submitted.
        io_uring_sqe* sqe = ::io_uring_get_sqe(&uring);
        switch (step.step) {
          case Step::kOpen:
            ::io_uring_prep_openat(sqe, dirFd, paths[slot.index], kOpenFlags, 0);
            break;
          case Step::kStat:
          case Step::kStatEnd:
            ::io_uring_prep_statx(sqe, slot.fd, kEmptyPath, AT_EMPTY_PATH, kStatxMask,
                                  &slot.look);
            break;
          case Step::kRead:
            // At the file's position, as read(2) reads.
            ::io_uring_prep_read(sqe, slot.fd, slot.buffer, static_cast<unsigned>(slot.want),
                                 static_cast<std::uint64_t>(-1));
            break;
          case Step::kClose:
            ::io_uring_prep_close(sqe, slot.fd);
            break;
        }
        if (step.chain == Chain::kIfWhole) sqe->flags |= IOSQE_IO_LINK;
        if (step.chain == Chain::kAlways) sqe->flags |= IOSQE_IO_HARDLINK;
        ::io_uring_sqe_set_data64(sqe, (s << kStepBits) | i);
      }
    }
    std::size_t seen = 0;
    while (seen < planned) {
      const int submitted =
          ::io_uring_submit_and_wait(&uring, static_cast<unsigned>(planned - seen));
      if (submitted < 0 && submitted != -EINTR && submitted != -EAGAIN &&
          submitted != -EBUSY) {
        BreakRing(-submitted);
        return;
      }
      unsigned head;
      unsigned reaped = 0;
      io_uring_cqe* cqe;
      io_uring_for_each_cqe(&uring, head, cqe) {
        const std::uint64_t data = ::io_uring_cqe_get_data64(cqe);
        slots[data >> kStepBits].steps[data & ((1u << kStepBits) - 1)].result = cqe->res;
        ++reaped;
      }
      ::io_uring_cq_advance(&uring, reaped);
      seen += reaped;
    }
  }

  // The ring refused a submission for good. The steps whose results never came fail with
  // that errno, and the rest of the run goes on with plain calls. A descriptor whose close
  // may or may not have run is left open: closing it again could close another's.
  void BreakRing(int error) {
    ::io_uring_queue_exit(&uring);
    ring = false;
    for (Slot& slot : slots) {
      for (std::size_t i = 0; i < slot.stepCount; ++i) {
        if (slot.steps[i].result == kPending) slot.steps[i].result = -error;
      }
      for (std::size_t i = 0; i < slot.stepCount; ++i) {
        if (slot.steps[i].step == Step::kClose && slot.steps[i].result == -error) slot.fd = -1;
      }
    }
  }

  // Moves the file in `slot` on by this round's results (all but the open's).
  void Advance(Slot& slot, BatchConsumer& consumer, std::atomic<std::uint64_t>& progress) {
    switch (slot.stage) {
      case Stage::kFree:
      case Stage::kOpening:
        return;
      case Stage::kSizing:
        return Sized(slot, consumer);
      case Stage::kReading:
        return ReadOnce(slot, consumer, progress);
      case Stage::kFinishing:
        return Finished(slot, slot.steps[0].result, consumer);
    }
  }

  void Opened(Slot& slot, std::size_t held, BatchConsumer& consumer) {
    const int result = slot.steps[0].result;
    if (result >= 0) {
      slot.fd = result;
      slot.stage = Stage::kSizing;
      return;
    }
    if ((result == -EMFILE || result == -ENFILE) && held > 0) {
      // Descriptors are short: fewer files in flight from now on, this one among the next.
      limit = std::min(limit, held);
      again[(againFirst + againCount) % kMaxBatchFiles] = slot.index;
      ++againCount;
      slot.stage = Stage::kFree;
      return;
    }
    Fail(slot, -result, consumer);
  }

  void Sized(Slot& slot, BatchConsumer& consumer) {
    const int result = slot.steps[0].result;
    if (result < 0) return Fail(slot, -result, consumer);
    slot.atOpen = IdentityOf(slot.look);
    const mode_t type = slot.look.stx_mode & S_IFMT;
    if (type == S_IFDIR) return Fail(slot, EISDIR, consumer);
    if (type != S_IFREG) return HandOver(slot, BatchFileKind::kNotRegular, consumer);
    if (slot.atOpen.size > options.largeBytes) {
      return HandOver(slot, BatchFileKind::kLarge, consumer);
    }
    slot.stage = Stage::kReading;
  }

  void ReadOnce(Slot& slot, BatchConsumer& consumer, std::atomic<std::uint64_t>& progress) {
    const int got = slot.steps[0].result;
    const bool chained = slot.stepCount > 1;
    if (got == -EINTR) return;
    if (got == -EAGAIN && !slot.blocking) {
      // A file under O_NONBLOCK that cannot be read without waiting: read it blocking.
      slot.blocking = true;
      if (::fcntl(slot.fd, F_SETFL, 0) == 0) return;
      return Fail(slot, errno, consumer);
    }
    if (got < 0) return Fail(slot, -got, consumer);
    if (got > 0) {
      consumer.Piece(slot.index, slot.buffer, static_cast<std::size_t>(got));
      slot.bytes += static_cast<std::uint64_t>(got);
      bytesRead += static_cast<std::uint64_t>(got);
      progress.store(bytesRead, std::memory_order_relaxed);
    }
    if (chained && static_cast<std::size_t>(got) == slot.want) {
      // The size is reached, and the chain looked and closed.
      return Finished(slot, slot.steps[1].result, consumer);
    }
    if (got == 0) slot.stage = Stage::kFinishing;
  }

  // The second look and the close have run (the close whatever the look gave).
  void Finished(Slot& slot, int lookResult, BatchConsumer& consumer) {
    slot.fd = -1;
    if (lookResult < 0) return Fail(slot, -lookResult, consumer);
    BatchFileEnd end = EndOf(slot);
    end.atEnd = IdentityOf(slot.look);
    end.changed = !(end.atEnd == end.atOpen);
    Release(slot, end, consumer);
  }

  void HandOver(Slot& slot, BatchFileKind kind, BatchConsumer& consumer) {
    BatchFileEnd end = EndOf(slot);
    end.kind = kind;
    end.fd = slot.fd;
    slot.fd = -1;
    Release(slot, end, consumer);
  }

  void Fail(Slot& slot, int error, BatchConsumer& consumer) {
    if (slot.fd >= 0) ::close(slot.fd);
    slot.fd = -1;
    BatchFileEnd end = EndOf(slot);
    end.error = error;
    Release(slot, end, consumer);
  }

  static BatchFileEnd EndOf(const Slot& slot) {
    BatchFileEnd end;
    end.index = slot.index;
    end.bytes = slot.bytes;
    end.atOpen = slot.atOpen;
    return end;
  }

  static void Release(Slot& slot, const BatchFileEnd& end, BatchConsumer& consumer) {
    slot.stage = Stage::kFree;
    consumer.End(end);
  }

  // A cancel: every file in flight ends with ECANCELED; those never opened have no end.
  void Abandon(BatchConsumer& consumer) {
    for (Slot& slot : slots) {
      if (slot.stage != Stage::kFree) Fail(slot, ECANCELED, consumer);
    }
  }
};

BatchReader::BatchReader(const BatchOptions& options)
    : state_(new (std::nothrow) State(options)) {}

BatchReader::~BatchReader() { delete state_; }

const char* BatchReader::BackEndName() const {
  return state_ != nullptr && state_->ring ? "io_uring" : "plain";
}

BatchRunOutcome BatchReader::Run(int dirFd, const char* const* paths, std::size_t count,
                                 BatchConsumer& consumer) {
  if (state_ == nullptr || state_->buffers == nullptr) return {false, ENOMEM};
  return state_->Run(dirFd, paths, count, consumer, bytesRead_);
}

}  // namespace quvsum
