#include "worker_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "input_source.h"
#include "output_format.h"
#include "progress_bar.h"
#include "worker_pool.h"

namespace quvcli {
namespace {

constexpr std::size_t kMd5 = 4;
constexpr std::size_t kMd5_32 = 5;
// Files waiting to be handed back: enough to keep every worker busy far ahead of a slow
// file, few enough that an endless sum file does not fill the memory.
constexpr std::size_t kMostQueued = 4096;
constexpr int kRedrawMilliseconds = 250;
// Files computed here go to the engine this many at a time (per thread): the calls around
// a batch cost little against its files, and its lines wait little for the last of them.
constexpr std::size_t kBatchFiles = 256;
// Workers (for large files, a unit per algorithm) cost a process start each and a round
// trip per unit: they are started for this many units waiting, or for this many bytes in
// two units or more, or in one beside other files.
constexpr std::size_t kWorkersFromUnits = 64;
constexpr std::uint64_t kWorkersFromBytes = 32u << 20;
// A batch of this many files on several threads brings up the bar of the whole run.
constexpr std::size_t kRunBarFromFiles = 64;
// A regular file of this size or more, of a single read, is computed by the single-file
// path, whose reads run ahead of its digest; smaller ones gain more from a batch.
constexpr std::uint64_t kSingleStreamFrom = 8u << 20;
// With a bar, a unit estimated at this much work (nanoseconds) or more has its worker report
// the bytes it has read. Such a unit runs as the control's background job, whose end is seen
// at the control's next tick (up to 100 ms later): shorter units are done before the bar
// would show much of them anyway.
constexpr std::uint64_t kProgressFromCost = 200'000'000;

std::size_t IndexOf(const Algorithm& algorithm) {
  return static_cast<std::size_t>(&algorithm - Algorithms().data());
}

// Roughly the engine's picoseconds per byte of each algorithm on a machine with the SHA
// extensions, and what a file costs besides its bytes. They order the units of a file,
// costliest first, so that the cheap ones fill in around them, and keep a worker from
// queueing long units (WorkerPool::Submit).
constexpr std::array<std::uint64_t, 7> kPicosecondsPerByte = {
    /*adler32*/ 200, /*crc32*/ 200, /*sha-256*/ 620, /*sha-1*/ 600,
    /*md5*/ 1330,    /*md5_32*/ 1330, /*quv32*/ 190};
constexpr std::uint64_t kNanosecondsPerFile = 10'000;

std::uint64_t PicosecondsPerByte(AlgorithmSet algorithms) {
  // MD5_32 is MD5's first digits: with MD5, it costs nothing more.
  unsigned set = algorithms;
  if ((set & (1u << kMd5)) != 0) set &= ~(1u << kMd5_32);
  std::uint64_t total = 0;
  for (; set != 0; set &= set - 1) {
    total += kPicosecondsPerByte[static_cast<std::size_t>(__builtin_ctz(set))];
  }
  return total;
}

bool IsMissing(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

AlgorithmSet SetOf(const FileItem& item) {
  unsigned set = 0;
  for (const Algorithm* algorithm : item.algorithms) set |= 1u << IndexOf(*algorithm);
  return static_cast<AlgorithmSet>(set);
}

// The lines of `item` from a result that holds the digests of all its algorithms.
void EmitDigests(const FileItem& item, const quv::FileChecksums& result) {
  for (const Algorithm* algorithm : item.algorithms) {
    item.emit(*algorithm, result.digests[IndexOf(*algorithm)], FileFailure::kNone);
  }
}

std::string LabelOf(const FileItem& item, const Algorithm& algorithm) {
  std::string label = PrintableName(item.name);
  // A file of several algorithms has a bar for each: each names its own.
  if (!item.labelWithAlgorithm && item.algorithms.size() < 2) return label;
  // Padded, so that the bars of the algorithms line up.
  return std::string(algorithm.name).append(8 - algorithm.name.size(), ' ') + label;
}

}  // namespace

WorkerRun::WorkerRun(ChecksumHost& host, int jobs, bool progressBar, std::FILE* out)
    : host_(host),
      jobs_(jobs),
      progressBar_(progressBar),
      out_(out),
      outIsTerminal_(progressBar && ::isatty(fileno(out)) != 0) {}

WorkerRun::~WorkerRun() = default;

int WorkerRun::Add(FileItem item) {
  Pending pending;
  // Every file is computed here first, in a batch with its neighbours (on up to jobs_
  // threads); a large file that the batch leaves goes to the workers, split by algorithm
  // (ToWorkers). Its size, for the bar, comes from its batch: a look by name here would be a
  // second path lookup per file, as costly as the batch's opening of it.
  pending.local = true;
  ++filesAdded_;
  pending.item = std::move(item);
  if (Batchable(pending)) ++unbatched_;
  queue_.push_back(std::move(pending));

  if (const int signal = EmitReady(false)) return signal;
  while (queue_.size() >= kMostQueued) {
    if (const int signal = Pump(false)) return signal;
  }
  Dispatch(false);
  return 0;
}

bool WorkerRun::Batchable(const Pending& pending) {
  return pending.local && !pending.batched && pending.item.name != "-" &&
         pending.item.failureMessage.empty() && !pending.item.algorithms.empty();
}

unsigned WorkerRun::Threads() const {
  return jobs_ > 1 ? static_cast<unsigned>(jobs_) : 1;
}

void WorkerRun::CountSize(Pending& pending, std::uint64_t size) {
  bytesAdded_ = bytesAdded_ - pending.size + size;
  pending.size = size;
}

void WorkerRun::ToWorkers(std::size_t index) {
  Pending& pending = queue_[index];
  pending.local = false;
  // Its algorithms side by side, MD5_32 with MD5 (its first digits).
  std::vector<AlgorithmSet> sets;
  for (const Algorithm* algorithm : pending.item.algorithms) {
    const std::size_t which = IndexOf(*algorithm);
    if (which == kMd5_32 && !sets.empty() && sets.back() == (1u << kMd5)) {
      sets.back() = static_cast<AlgorithmSet>(sets.back() | (1u << kMd5_32));
    } else {
      sets.push_back(static_cast<AlgorithmSet>(1u << which));
    }
  }
  for (const AlgorithmSet set : sets) {
    Unit unit;
    unit.algorithms = set;
    unit.id = nextId_++;
    byId_[unit.id] = {&pending, pending.units.size()};
    pending.units.push_back(unit);
  }
  pending.unsubmitted = pending.units.size();
  waitingUnits_ += pending.units.size();
  dispatchFrom_ = std::min(dispatchFrom_, index);
}

int WorkerRun::Finish() {
  while (!queue_.empty()) {
    if (const int signal = Pump(true)) return signal;
  }
  return PendingStopSignal();
}

int WorkerRun::Pump(bool finishing) {
  // A full queue cannot wait for more files: its batches run as they are, and units not
  // worth the workers are computed here.
  finishing = finishing || queue_.size() >= kMostQueued;
  Dispatch(finishing);
  if (pool_ && pool_->TasksInFlight() > 0) {
    std::vector<WorkerResult> results;
    std::vector<WorkerProgress> progress;
    {
      // Only while it waits for the workers: a stop signal then kills and reaps them (the
      // destructor), and the command ends. Elsewhere the signal ends the command at once, as
      // with -j 1, and the workers die with it.
      StopScope stoppable;
      pool_->Wait(StopSignalFd(), kRedrawMilliseconds, results, progress);
      if (const int signal = PendingStopSignal()) {
        if (bar_) bar_->Erase();
        return signal;
      }
    }
    Collect(std::move(results), progress);
  }
  if (const int signal = EmitReady(finishing)) return signal;
  UpdateBar();
  return 0;
}

void WorkerRun::UpdateBar() {
  if (bar_) bar_->Update({filesDone_, filesAdded_, bytesDone_ + bytesUnderway_, bytesAdded_});
}

void WorkerRun::Dispatch(bool finishing) {
  if (waitingUnits_ == 0) return;
  // No workers for a little work: it is computed here, as with -j 1.
  if (!pool_ && !WorthWorkers()) {
    if (!finishing) return;
    for (Pending& pending : queue_) {
      if (pending.unsubmitted > 0) {
        pending.local = true;
        waitingUnits_ -= pending.unsubmitted;
        pending.unsubmitted = 0;
      }
    }
    return;
  }
  if (!pool_) {
    pool_ = std::make_unique<WorkerPool>(jobs_);
    if (progressBar_) bar_ = std::make_unique<RunProgress>(stderr);
  }
  struct SendAtEnd {
    WorkerPool& pool;
    ~SendAtEnd() { pool.Send(); }
  } send{*pool_};
  for (; dispatchFrom_ < queue_.size(); ++dispatchFrom_) {
    Pending& pending = queue_[dispatchFrom_];
    if (pending.local || pending.unsubmitted == 0) continue;
    if (!pool_->HasRoom()) return;
    // The costliest first, while the workers take them.
    while (pending.unsubmitted > 0 && pool_->HasRoom()) {
      Unit* next = nullptr;
      for (Unit& unit : pending.units) {
        if (unit.submitted) continue;
        if (next == nullptr ||
            PicosecondsPerByte(unit.algorithms) > PicosecondsPerByte(next->algorithms)) {
          next = &unit;
        }
      }
      next->submitted = true;
      --pending.unsubmitted;
      --waitingUnits_;
      WorkerTask task;
      task.id = next->id;
      task.ignoreMissing = pending.item.ignoreMissing;
      task.algorithms = next->algorithms;
      task.name = pending.item.name;
      const std::uint64_t cost =
          kNanosecondsPerFile + pending.size * PicosecondsPerByte(next->algorithms) / 1000;
      task.progress = bar_ != nullptr && cost >= kProgressFromCost;
      if (!pool_->Submit(task, cost)) {
        // No worker could be had: this file, and the ones after it, are computed here.
        pending.local = true;
        waitingUnits_ -= pending.unsubmitted;
        pending.unsubmitted = 0;
      }
    }
    if (pending.unsubmitted > 0) return;
  }
}

bool WorkerRun::WorthWorkers() const {
  if (waitingUnits_ >= kWorkersFromUnits) return true;
  // A large file alone, of one algorithm, gains nothing from a worker; beside other files,
  // it is computed while they are.
  if (waitingUnits_ == 0 || (waitingUnits_ < 2 && filesAdded_ < 2)) return false;
  std::uint64_t bytes = 0;
  for (const Pending& pending : queue_) {
    if (!pending.local && pending.unsubmitted > 0) bytes += pending.size;
  }
  return bytes >= kWorkersFromBytes;
}

void WorkerRun::Credit(Pending& pending, Unit& unit, std::uint64_t bytes) {
  bytes = std::min(bytes, pending.size);
  if (bytes <= unit.bytesDone) return;
  const std::uint64_t units = pending.units.size();
  bytesUnderway_ -= pending.unitBytes / units;
  pending.unitBytes += bytes - unit.bytesDone;
  unit.bytesDone = bytes;
  bytesUnderway_ += pending.unitBytes / units;
}

void WorkerRun::Collect(std::vector<WorkerResult> results,
                        const std::vector<WorkerProgress>& progress) {
  for (const WorkerProgress& step : progress) {
    const auto found = byId_.find(step.id);
    if (found == byId_.end()) continue;
    auto [pending, index] = found->second;
    Credit(*pending, pending->units[index], step.bytesDone);
  }
  for (WorkerResult& result : results) {
    const auto found = byId_.find(result.id);
    if (found == byId_.end()) continue;  // of a file computed here after all
    auto [pending, index] = found->second;
    byId_.erase(found);
    Credit(*pending, pending->units[index], pending->size);
    pending->units[index].done = true;
    pending->units[index].result = std::move(result);
    // A FIFO gives its bytes once: this process reads it, when its turn comes.
    if (result.kind == ResultKind::kLocal) pending->local = true;
  }
}

int WorkerRun::EmitReady(bool finishing) {
  if (const int signal = PendingStopSignal()) return signal;
  if (const int signal = BatchWaiting(finishing)) return signal;
  bool wrote = false;
  const std::uint64_t filesDone = filesDone_;
  while (!queue_.empty()) {
    Pending& front = queue_.front();
    if (Batchable(front)) break;  // its batch waits to be full
    if (front.local) {
      if (front.unsubmitted > 0) waitingUnits_ -= front.unsubmitted;
      if (front.batched && front.batched->outcome == quv::FileChecksums::Outcome::kDone) {
        // Lines alone: written together when the batch's lines are.
        if (const int signal = ComputeHere(front)) return signal;
        wrote = true;
      } else {
        if (bar_) bar_->Clear();
        Flush();
        if (const int signal = ComputeHere(front)) return signal;
      }
    } else if (std::ranges::all_of(front.units, [](const Unit& unit) { return unit.done; })) {
      EmitFromWorkers(front);
      wrote = true;
    } else {
      break;
    }
    for (const Unit& unit : front.units) byId_.erase(unit.id);
    if (!front.units.empty()) bytesUnderway_ -= front.unitBytes / front.units.size();
    ++filesDone_;
    bytesDone_ += front.size;
    queue_.pop_front();
    if (dispatchFrom_ > 0) --dispatchFrom_;
  }
  if (wrote) Flush();
  if (filesDone_ != filesDone) UpdateBar();
  return 0;
}

int WorkerRun::BatchWaiting(bool finishing) {
  // A batch of many threads is longer, by as much as its threads cost to start (on a
  // virtual machine, waking a CPU that has gone idle takes a good part of a millisecond).
  const std::size_t batchFiles =
      Threads() > 1 ? std::min(kBatchFiles * 4 * Threads(), kMostQueued / 2) : kBatchFiles;
  while (unbatched_ > 0 && (finishing || unbatched_ >= batchFiles)) {
    // The first files waiting, in the queue's order, with the algorithms of the first.
    std::vector<std::size_t> picks;
    AlgorithmSet set = 0;
    for (std::size_t i = 0; i < queue_.size() && picks.size() < batchFiles; ++i) {
      if (!Batchable(queue_[i])) continue;
      const AlgorithmSet its = SetOf(queue_[i].item);
      if (picks.empty()) set = its;
      if (its == set) picks.push_back(i);
    }
    if (const int signal = ComputeBatch(picks, set)) return signal;
  }
  return 0;
}

int WorkerRun::ComputeBatch(const std::vector<std::size_t>& picks, AlgorithmSet algorithms) {
  std::vector<std::string> names;
  names.reserve(picks.size());
  for (const std::size_t i : picks) names.push_back(queue_[i].item.name);
  // A large file is left to the workers, split by algorithm, or with one job to the
  // single-file path: with a bar, for its job's bar; else, with one read to make, for its
  // read-ahead.
  const bool oneRead = (algorithms & ~(1u << kMd5_32)) == (1u << kMd5) ||
                       __builtin_popcount(algorithms) == 1;
  const std::uint64_t largeFrom = jobs_ > 1    ? kSingleStreamFrom
                                  : progressBar_ ? ChecksumHost::kBackgroundMinimum
                                  : oneRead      ? kSingleStreamFrom
                                                 : 0;
  if (bar_) bar_->Clear();
  Flush();
  // What the batch opens is ours: no look at each name before its opening.
  std::vector<quv::FileChecksums> results =
      host_.ChecksumFiles(names, algorithms, largeFrom, Threads(), true);
  if (const int signal = host_.StopSignal()) return signal;
  for (quv::FileChecksums& result : results) KeepIfStream(result);
  for (std::size_t i = 0; i < picks.size(); ++i) {
    const bool large = results[i].outcome == quv::FileChecksums::Outcome::kLarge;
    CountSize(queue_[picks[i]], results[i].size);
    queue_[picks[i]].batched = std::move(results[i]);
    --unbatched_;
    if (!large || jobs_ <= 1) continue;
    // Several algorithms of a large file: with a bar, a worker each, so that the bar moves
    // as each reads; without, one read for all of them (each worker's read would copy the
    // whole file again), digested side by side on threads here.
    if (!progressBar_ && __builtin_popcount(algorithms & ~(1u << kMd5_32)) > 1) {
      queue_[picks[i]].readOnce = true;
    } else {
      ToWorkers(picks[i]);
    }
  }
  // A run of many files on many threads shows one bar, as a run of workers does.
  if (progressBar_ && jobs_ > 1 && !bar_ && picks.size() >= kRunBarFromFiles) {
    bar_ = std::make_unique<RunProgress>(stderr);
  }
  return 0;
}

void WorkerRun::KeepIfStream(quv::FileChecksums& result) {
  if (result.fd < 0) return;
  // A FIFO is read on the descriptor the batch opened: its writer may already be writing to
  // it. Only one of a FIFO's descriptors is kept, so that a FIFO named twice is read twice,
  // each time to the end of a writer, as sha256sum reads it; closing the other loses nothing
  // while this one is open. Anything else that was opened (a device) takes the single-file
  // path, by name.
  struct stat info;
  if (::fstat(result.fd, &info) == 0 && S_ISFIFO(info.st_mode) &&
      heldFifos_.emplace(result.device, result.inode).second) {
    return;
  }
  ::close(result.fd);
  result.fd = -1;
}

int WorkerRun::StreamHere(const FileItem& item, int stream, bool owned) {
  std::optional<quv::FileChecksums> streamed;
  try {
    // One read for every algorithm: the line names the input alone.
    streamed = host_.StreamChecksums(stream, SetOf(item), item.name, PrintableName(item.name));
  } catch (...) {
    if (owned) ::close(stream);
    throw;
  }
  if (owned) ::close(stream);
  if (const int signal = host_.StopSignal()) return signal;
  if (!streamed) {
    item.emit(*item.algorithms.front(), std::nullopt, host_.LastFailure());
  } else {
    EmitDigests(item, *streamed);
  }
  Flush();
  return 0;
}

int WorkerRun::ComputeHere(Pending& pending) {
  const FileItem& item = pending.item;
  if (const int signal = host_.StopSignal()) return signal;
  if (!item.failureMessage.empty()) {
    WriteMessage(item.failureMessage);
    if (!item.algorithms.empty()) {
      item.emit(*item.algorithms.front(), std::nullopt, FileFailure::kUnreadable);
    }
    return 0;
  }
  if (pending.batched) {
    const quv::FileChecksums& batched = *pending.batched;
    if (batched.outcome == quv::FileChecksums::Outcome::kDone) {
      EmitDigests(item, batched);
      return 0;
    }
    if (batched.outcome == quv::FileChecksums::Outcome::kChanged) {
      host_.ReportChanged(item.name);
      item.emit(*item.algorithms.front(), std::nullopt, FileFailure::kChanged);
      return 0;
    }
    if (batched.outcome == quv::FileChecksums::Outcome::kNotRegular && batched.fd >= 0) {
      heldFifos_.erase({batched.device, batched.inode});
      return StreamHere(item, std::exchange(pending.batched->fd, -1), true);
    }
    // Anything else takes the single-file path, which reads it or says why it cannot.
  }
  if (pending.readOnce && ReadOnceHere(pending)) return host_.StopSignal();
  if (item.ignoreMissing && item.name != "-" && IsMissing(item.name)) return 0;
  // Standard input and FIFOs as they come: read once, every algorithm beside the others,
  // nothing of them kept.
  bool owned = false;
  const int stream = OpenAsStream(item.name, owned);
  if (stream == kStreamFailed) {
    if (const int signal = host_.StopSignal()) return signal;
    item.emit(*item.algorithms.front(), std::nullopt, FileFailure::kUnreadable);
    Flush();
    return 0;
  }
  if (stream >= 0) return StreamHere(item, stream, owned);
  // Standard input is read once, whatever number of algorithms follows.
  const std::optional<PreparedInput> input =
      host_.Prepare(item.name, LabelOf(item, *item.algorithms.front()));
  if (!input) {
    if (const int signal = host_.StopSignal()) return signal;
    item.emit(*item.algorithms.front(), std::nullopt, host_.LastFailure());
    Flush();
    return 0;
  }
  for (const Algorithm* algorithm : item.algorithms) {
    const auto digest = host_.FileChecksum(*algorithm, *input, item.name, LabelOf(item, *algorithm));
    // A stopped command writes no line, not even one for a checksum that was finished.
    if (const int signal = host_.StopSignal()) return signal;
    item.emit(*algorithm, digest, digest ? FileFailure::kNone : host_.LastFailure());
    Flush();
    if (!digest) break;  // the other algorithms would only say the same about this file
  }
  return 0;
}

bool WorkerRun::ReadOnceHere(Pending& pending) {
  const FileItem& item = pending.item;
  // Looked at through a descriptor that opens nothing (a FIFO that took the name meanwhile
  // would let a waiting writer in), then opened again through it: the same file.
  const int path = ::open(item.name.c_str(), O_PATH | O_CLOEXEC);
  if (path < 0) return false;
  struct stat opened;
  int fd = -1;
  if (::fstat(path, &opened) == 0 && S_ISREG(opened.st_mode)) {
    fd = ::open(("/proc/self/fd/" + std::to_string(path)).c_str(), O_RDONLY | O_CLOEXEC);
  }
  ::close(path);
  if (fd < 0) return false;
  // Watched as the single-file path watches a file, and closed with it.
  const PreparedInput input = PreparedInput::Watched(fd, opened, true);
  const std::optional<quv::FileChecksums> streamed =
      host_.StreamChecksums(fd, SetOf(item), item.name, PrintableName(item.name));
  if (host_.StopSignal() != 0) return true;
  if (!streamed) {
    item.emit(*item.algorithms.front(), std::nullopt, host_.LastFailure());
  } else if (input.Changed() || streamed->size != input.size()) {
    host_.ReportChanged(item.name);
    item.emit(*item.algorithms.front(), std::nullopt, FileFailure::kChanged);
  } else {
    EmitDigests(item, *streamed);
  }
  Flush();
  return true;
}

void WorkerRun::EmitFromWorkers(Pending& pending) {
  const FileItem& item = pending.item;
  // A terminal's standard output writes each line as it ends: the bar goes first.
  if (bar_ && outIsTerminal_) bar_->Clear();
  // Units read the file apart: each saw it unchanged through its own read, but a file that
  // changed between two of them has digests of two different contents.
  const auto whole = [](const Unit& unit) {
    return unit.result.kind == ResultKind::kDone && unit.result.failure == FailureKind::kNone;
  };
  if (std::ranges::all_of(pending.units, whole)) {
    const Unit& first = pending.units.front();
    for (const Unit& unit : pending.units) {
      if (unit.result.identity != first.result.identity || unit.result.size != first.result.size) {
        for (const Unit& each : pending.units) {
          if (!each.result.message.empty()) WriteMessage(each.result.message);
        }
        WriteMessage("quvchecksum: " + QuoteForMessage(item.name) +
                     ": file changed as we read it\n");
        item.emit(*item.algorithms.front(), std::nullopt, FileFailure::kChanged);
        return;
      }
    }
  }
  for (const Unit& unit : pending.units) {
    const WorkerResult& result = unit.result;
    switch (result.kind) {
      case ResultKind::kEngineUnavailable:
        Flush();
        throw EngineUnavailable{result.message.substr(result.message.find('\0') + 1),
                                result.message.substr(0, result.message.find('\0'))};
      case ResultKind::kComponentError:
        Flush();
        throw quv::ComponentError(result.number, result.message);
      case ResultKind::kMissing:
        return;  // --ignore-missing: no line, no count
      default:
        break;
    }
    if (!result.message.empty()) WriteMessage(result.message);
    const auto algorithms = Algorithms();
    for (std::size_t i = 0; i < algorithms.size(); ++i) {
      if ((unit.algorithms & (1u << i)) == 0) continue;
      if (result.digests[i].empty()) {
        const FileFailure failure =
            result.failure == FailureKind::kChanged ? FileFailure::kChanged : FileFailure::kUnreadable;
        item.emit(algorithms[i], std::nullopt, failure);
        return;
      }
      item.emit(algorithms[i], result.digests[i], FileFailure::kNone);
    }
  }
}

void WorkerRun::WriteMessage(const std::string& text) {
  if (bar_) bar_->Clear();
  Flush();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void WorkerRun::Flush() {
  // Lines on the terminal that shows the bar take its line first.
  if (bar_ && outIsTerminal_) bar_->Clear();
  std::fflush(out_);
}

}  // namespace quvcli
