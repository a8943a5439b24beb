#include "batch_reader.h"

#include <fcntl.h>
#include <liburing.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quvsum {
namespace {

constexpr unsigned kRingEntries = 256;
static_assert(kMaxBatchFiles <= kRingEntries, "a whole round fits in the ring");
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
// A step not yet completed, told apart from every result the kernel gives.
constexpr int kPending = 1 << 30;

bool PlainRequested() {
  static const bool plain = [] {
    const char* value = ::secure_getenv("QUVSUM_BATCH_IO");
    return value != nullptr && std::strcmp(value, "plain") == 0;
  }();
  return plain;
}

// Sets up `uring` for a reader that asked for `io`, with every operation the rounds use, and
// says whether it did; the reader reads with plain calls where it did not. kPlain and
// QUVSUM_BATCH_IO=plain take no ring. A kernel before 5.6 has io_uring without openat or
// close. The run's thread waits for every round's completions anyway, so the kernel need not
// interrupt it to run completion work (COOP_TASKRUN, from 5.19; without it where older).
bool SetUpRing(BatchIo io, io_uring& uring) {
  if (io != BatchIo::kAuto || PlainRequested()) return false;
  if (::io_uring_queue_init(kRingEntries, &uring, IORING_SETUP_COOP_TASKRUN) != 0 &&
      ::io_uring_queue_init(kRingEntries, &uring, 0) != 0) {
    return false;
  }
  bool usable = true;
  io_uring_probe* probe = ::io_uring_get_probe_ring(&uring);
  if (probe == nullptr) {
    usable = false;
  } else {
    for (const int operation : {IORING_OP_OPENAT, IORING_OP_READ, IORING_OP_CLOSE}) {
      usable = usable && ::io_uring_opcode_supported(probe, operation) != 0;
    }
    ::io_uring_free_probe(probe);
  }
  if (!usable) ::io_uring_queue_exit(&uring);
  return usable;
}

// Where a file stands. Each stage takes one step per round: kOpening its open, kReading a
// read, kClosing its close. The looks at the descriptor (fstat) are taken between rounds.
enum class Stage : std::uint8_t { kFree, kOpening, kReading, kClosing };

struct Slot {
  Stage stage = Stage::kFree;
  bool blocking = false;  // O_NONBLOCK was cleared after a read answered EAGAIN
  // Read at the file's position: a read at an offset answered ESPIPE (a file opened as a
  // stream). Every other file is read at the offset of the bytes delivered, so that a read
  // whose position was not moved (some /proc files, when io_uring reads them through a
  // worker that cannot be had) can never give the same bytes again.
  bool positional = false;
  std::size_t index = 0;
  int fd = -1;
  int result = kPending;    // of this round's step
  std::uint64_t bytes = 0;  // delivered so far
  std::size_t want = 0;     // what this round's read asks for
  std::uint8_t* buffer = nullptr;
  FileIdentity atOpen;
};

}  // namespace

int Look(int fd, mode_t& type, FileIdentity& identity) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return errno;
  type = info.st_mode & S_IFMT;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.mtimeSeconds = info.st_mtim.tv_sec;
  identity.mtimeNanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  identity.ctimeSeconds = info.st_ctim.tv_sec;
  identity.ctimeNanoseconds = static_cast<std::uint32_t>(info.st_ctim.tv_nsec);
  return 0;
}

// The reader's fixed state: the ring, the slots and their buffers, and the run's position.
//
// A run goes in rounds. Before each, free slots take the next files (those whose open met
// EMFILE first); each file in flight then plans one step for the round (open, read or
// close); the back end carries out every planned step and records its result; then each
// file's result moves it on, and its piece and its end go to the consumer.
//
// The two looks at a file's descriptor, after its open and after its last read, are fstat
// calls between rounds on both back ends. Through the ring they would cost more than they
// save: io_uring runs every statx on a kernel worker thread, never inline, and a read linked
// to a statx and a close would take them all to the worker with it. For the same reason the
// last read is not linked to the close: the second look must come between them. The close
// goes into the next round's submission with the other files' opens and reads instead.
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
    ring = SetUpRing(options.io, uring);
  }

  ~State() {
    if (ring) ::io_uring_queue_exit(&uring);
    if (buffers != nullptr) ::munmap(buffers, kMaxBatchFiles * kBatchSlotBytes);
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
      Admit(consumer);
      std::size_t planned = 0;
      for (Slot& slot : slots) {
        slot.result = kPending;
        planned += slot.stage != Stage::kFree;
      }
      if (planned == 0) return {};
      if (ring) {
        CarryOutOnRing(planned);
      } else {
        for (Slot& slot : slots) CarryOutPlain(slot);
      }
      std::size_t held = 0;
      for (Slot& slot : slots) {
        if (slot.stage == Stage::kOpening) {
          held += slot.result >= 0;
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
  // flight; a file the consumer keeps from opening is passed over.
  void Admit(BatchConsumer& consumer) {
    std::size_t inFlight = 0;
    for (const Slot& slot : slots) inFlight += slot.stage != Stage::kFree;
    for (Slot& slot : slots) {
      if (inFlight >= limit) return;
      if (slot.stage != Stage::kFree) continue;
      if (againCount > 0) {
        slot.index = again[againFirst];
        againFirst = (againFirst + 1) % kMaxBatchFiles;
        --againCount;
      } else {
        while (next < count && !consumer.MayOpen(next)) ++next;
        if (next == count) return;
        slot.index = next++;
      }
      slot.stage = Stage::kOpening;
      slot.fd = -1;
      slot.bytes = 0;
      slot.blocking = false;
      slot.positional = false;
      slot.atOpen = {};
      ++inFlight;
    }
  }

  void CarryOutPlain(Slot& slot) {
    switch (slot.stage) {
      case Stage::kFree:
        return;
      case Stage::kOpening: {
        int fd;
        do {
          fd = ::openat(dirFd, paths[slot.index], kOpenFlags);
        } while (fd < 0 && errno == EINTR);
        slot.result = fd >= 0 ? fd : -errno;
        return;
      }
      case Stage::kReading: {
        ssize_t got;
        do {
          got = slot.positional
                    ? ::read(slot.fd, slot.buffer, slot.want)
                    : ::pread(slot.fd, slot.buffer, slot.want, static_cast<off_t>(slot.bytes));
        } while (got < 0 && errno == EINTR);
        slot.result = got >= 0 ? static_cast<int>(got) : -errno;
        return;
      }
      case Stage::kClosing:
        slot.result = ::close(slot.fd) == 0 ? 0 : -errno;
        return;
    }
  }

  void CarryOutOnRing(std::size_t planned) {
    for (std::size_t s = 0; s < kMaxBatchFiles; ++s) {
      Slot& slot = slots[s];
      if (slot.stage == Stage::kFree) continue;
      if (slot.stage == Stage::kReading && slot.positional) {
        // A file that has no offsets is read where it stands, which only read(2) does
        // reliably: the ring's reads at the position need a worker that may not be had.
        CarryOutPlain(slot);
        --planned;
        continue;
      }
      // Never null: a round never holds more steps than the ring has entries, and the
      // previous round's were all submitted.
      io_uring_sqe* sqe = ::io_uring_get_sqe(&uring);
      switch (slot.stage) {
        case Stage::kFree:
          break;
        case Stage::kOpening:
          ::io_uring_prep_openat(sqe, dirFd, paths[slot.index], kOpenFlags, 0);
          break;
        case Stage::kReading:
          ::io_uring_prep_read(sqe, slot.fd, slot.buffer, static_cast<unsigned>(slot.want),
                               slot.bytes);
          break;
        case Stage::kClosing:
          ::io_uring_prep_close(sqe, slot.fd);
          break;
      }
      ::io_uring_sqe_set_data64(sqe, s);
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
        slots[::io_uring_cqe_get_data64(cqe)].result = cqe->res;
        ++reaped;
      }
      ::io_uring_cq_advance(&uring, reaped);
      seen += reaped;
    }
    // A step that the ring could not do in place and had no worker to do it for (a process
    // limit) comes back cancelled without having run: it is done here, as the plain calls
    // do it.
    for (Slot& slot : slots) {
      if (slot.stage != Stage::kFree && slot.result == -ECANCELED) CarryOutPlain(slot);
    }
  }

  // The ring refused a submission for good. The steps whose results never came fail with
  // that errno, and the rest of the run goes on with plain calls. A descriptor whose close
  // may or may not have run is left open: closing it again could close another's.
  void BreakRing(int error) {
    ::io_uring_queue_exit(&uring);
    ring = false;
    for (Slot& slot : slots) {
      if (slot.stage == Stage::kFree || slot.result != kPending) continue;
      slot.result = -error;
      if (slot.stage == Stage::kClosing) slot.fd = -1;
    }
  }

  // Moves the file in `slot` on by this round's result (all but an open's).
  void Advance(Slot& slot, BatchConsumer& consumer, std::atomic<std::uint64_t>& progress) {
    switch (slot.stage) {
      case Stage::kFree:
      case Stage::kOpening:
        return;
      case Stage::kReading:
        return ReadOnce(slot, consumer, progress);
      case Stage::kClosing:
        // A close of a descriptor only read from has nothing to report: the end went out.
        slot.fd = -1;
        slot.stage = Stage::kFree;
        return;
    }
  }

  void Opened(Slot& slot, std::size_t held, BatchConsumer& consumer) {
    const int result = slot.result;
    if (result >= 0) {
      slot.fd = result;
      return Sized(slot, consumer);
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

  // The first look: what the descriptor is, and its size.
  void Sized(Slot& slot, BatchConsumer& consumer) {
    mode_t type = 0;
    if (const int error = Look(slot.fd, type, slot.atOpen)) return Fail(slot, error, consumer);
    if (type == S_IFDIR) return Fail(slot, EISDIR, consumer);
    if (type != S_IFREG) return HandOver(slot, BatchFileKind::kNotRegular, consumer);
    if (slot.atOpen.size > options.largeBytes) {
      return HandOver(slot, BatchFileKind::kLarge, consumer);
    }
    slot.stage = Stage::kReading;
    slot.want = NextWant(slot);
  }

  // A file whose size was 0 is read a slot at a time until a read gives nothing; another,
  // a slot at a time up to its size, which ends it.
  static std::size_t NextWant(const Slot& slot) {
    if (slot.atOpen.size == 0) return kBatchSlotBytes;
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(slot.atOpen.size - slot.bytes, kBatchSlotBytes));
  }

  void ReadOnce(Slot& slot, BatchConsumer& consumer, std::atomic<std::uint64_t>& progress) {
    const int got = slot.result;
    if (got == -EINTR) return;
    if (got == -EAGAIN && !slot.blocking) {
      // A file under O_NONBLOCK that cannot be read without waiting: read it blocking.
      slot.blocking = true;
      if (::fcntl(slot.fd, F_SETFL, 0) == 0) return;
      return Fail(slot, errno, consumer);
    }
    if (got == -ESPIPE && !slot.positional && slot.bytes == 0) {
      slot.positional = true;
      return;
    }
    if (got < 0) return Fail(slot, -got, consumer);
    if (got > 0) {
      consumer.Piece(slot.index, slot.buffer, static_cast<std::size_t>(got));
      slot.bytes += static_cast<std::uint64_t>(got);
      bytesRead += static_cast<std::uint64_t>(got);
      progress.store(bytesRead, std::memory_order_relaxed);
    }
    // A short read before the size is reached reads on; a read that gives nothing ends the
    // file wherever it stands.
    const bool sizeReached = slot.atOpen.size != 0 && slot.bytes >= slot.atOpen.size;
    if (got != 0 && !sizeReached) {
      slot.want = NextWant(slot);
      return;
    }
    // The second look, after the last read and before the close.
    BatchFileEnd end = EndOf(slot);
    mode_t type = 0;
    if (const int error = Look(slot.fd, type, end.atEnd)) return Fail(slot, error, consumer);
    end.changed = !(end.atEnd == end.atOpen);
    slot.stage = Stage::kClosing;
    consumer.End(end);
  }

  void HandOver(Slot& slot, BatchFileKind kind, BatchConsumer& consumer) {
    BatchFileEnd end = EndOf(slot);
    end.kind = kind;
    end.fd = slot.fd;
    slot.fd = -1;
    slot.stage = Stage::kFree;
    consumer.End(end);
  }

  void Fail(Slot& slot, int error, BatchConsumer& consumer) {
    if (slot.fd >= 0) ::close(slot.fd);
    slot.fd = -1;
    slot.stage = Stage::kFree;
    BatchFileEnd end = EndOf(slot);
    end.error = error;
    consumer.End(end);
  }

  static BatchFileEnd EndOf(const Slot& slot) {
    BatchFileEnd end;
    end.index = slot.index;
    end.bytes = slot.bytes;
    end.atOpen = slot.atOpen;
    return end;
  }

  // A cancel: every file in flight ends with ECANCELED; those never opened have no end, and
  // those waiting only for their close have had theirs.
  void Abandon(BatchConsumer& consumer) {
    for (Slot& slot : slots) {
      if (slot.stage == Stage::kClosing) {
        ::close(slot.fd);
        slot.fd = -1;
        slot.stage = Stage::kFree;
      } else if (slot.stage != Stage::kFree) {
        Fail(slot, ECANCELED, consumer);
      }
    }
  }
};

BatchReader::BatchReader(const BatchOptions& options)
    : state_(new (std::nothrow) State(options)) {}

BatchReader::~BatchReader() { delete state_; }

const char* BatchReader::BackEndName() const {
  return state_ != nullptr && state_->ring ? "io_uring" : "plain";
}

const char* BatchReader::AutoBackEndName() {
  io_uring uring{};
  if (!SetUpRing(BatchIo::kAuto, uring)) return "plain";
  ::io_uring_queue_exit(&uring);
  return "io_uring";
}

BatchRunOutcome BatchReader::Run(int dirFd, const char* const* paths, std::size_t count,
                                 BatchConsumer& consumer) {
  if (state_ == nullptr || state_->buffers == nullptr) return {false, ENOMEM};
  return state_->Run(dirFd, paths, count, consumer, bytesRead_);
}

}  // namespace quvsum
