#pragma once
// The files of one quvchecksum command, computed in order (-j 1) or side by side on threads
// and worker processes (-j N), and handed back in the order they were added, each as soon as
// it and all before it are done.
//
// Every file is computed here first, in batches: each file opened, read and digested once
// with all its algorithms, without the round trips of a call per file and algorithm; with
// -j N a batch runs on N threads, each a run of neighbouring files. Files that a batch does
// not finish (a FIFO, a file that cannot be read, a large file that a bar or read-ahead
// serves better) take the single-file path, which says why they fail.
//
// With -j N, a large file that a batch leaves is split into units, one per algorithm (MD5
// and MD5_32 together: MD5_32 is the first eight digits of MD5), for worker processes, the
// costliest first, so that the algorithms of one file run at the same time and a file that is
// not in the page cache is in practice read from the disk once. Workers start only once
// enough work waits for them (many units, or many bytes); less is computed here, where a
// large file has its job's own progress bar.
//
// Computed here as well: standard input ("-") and FIFOs, which give their bytes once (a
// worker that finds a FIFO hands it back; a FIFO that a batch opened is read on the
// descriptor the batch hands over, so that a writer already let in loses nothing). What a
// worker wrote on standard error for a unit is printed in the unit's place, so that standard
// output, standard error and the exit status of -j N are those of -j 1.
//
// With a progress bar (standard error a terminal) and workers or many files on threads, one
// line shows the whole run: files and bytes done of those added so far, speed, time left.
// The workers report the bytes they have read of a long unit as they go; a file of n units
// counts 1/n of each unit's bytes, so that the bar moves within a large file and reaches its
// size exactly.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "checksum_host.h"
#include "stop_signals.h"
#include "worker_protocol.h"

namespace quvcli {

class RunProgress;
class WorkerPool;

struct FileItem {
  std::string name;
  std::vector<const Algorithm*> algorithms;  // in the order their lines come
  bool ignoreMissing = false;  // a missing file is skipped: `emit` is not called
  bool labelWithAlgorithm = false;  // a job's bar shows the algorithm before the name
  // Not to be computed: this message is written in the file's place, which then fails (a
  // message alone, in its place among the files, without algorithms).
  std::string failureMessage;
  // Called in order: once per algorithm with its digest, up to and including the first
  // algorithm without one (`failure` says why; its message has been written).
  std::function<void(const Algorithm& algorithm, const std::optional<std::string>& digest,
                     FileFailure failure)>
      emit;
};

class WorkerRun {
 public:
  // `out` is flushed whenever lines are complete, and before any message.
  WorkerRun(ChecksumHost& host, int jobs, bool progressBar, std::FILE* out);
  WorkerRun(const WorkerRun&) = delete;
  WorkerRun& operator=(const WorkerRun&) = delete;
  ~WorkerRun();  // stops and reaps the workers

  // Adds a file, computing and handing back what is ready. Returns the stop signal that
  // ended the run (nothing more is to be written), else 0. A failure of the control as a
  // whole is thrown here, in the place of the file it came with.
  int Add(FileItem item);
  // Waits for every file added and hands them back; the stop signal, or 0.
  int Finish();

 private:
  struct Unit {
    AlgorithmSet algorithms = 0;
    std::uint32_t id = 0;
    bool submitted = false;
    bool done = false;
    std::uint64_t bytesDone = 0;  // as the worker reported them, at most the file's size
    WorkerResult result;
  };
  struct Pending {
    FileItem item;
    std::uint64_t size = 0;  // as its batch found it, for the bar and the workers' loads
    bool local = false;
    // A file computed here, in a batch with the files around it: what the batch made of it.
    std::optional<quv::FileChecksums> batched;
    // A large file of several algorithms, computed here in one read that threads digest.
    bool readOnce = false;
    std::vector<Unit> units;  // in the order of the lines
    std::size_t unsubmitted = 0;
    std::uint64_t unitBytes = 0;  // the sum of the units' bytesDone
  };

  int Pump(bool finishing);
  static bool Batchable(const Pending& pending);
  // Threads for a batch: one per job.
  unsigned Threads() const;
  // Runs the batches due: all of them when `finishing`, else those with enough files.
  int BatchWaiting(bool finishing);
  // Counts `size` bytes, as a batch found them, for `pending` in the bar's total.
  void CountSize(Pending& pending, std::uint64_t size);
  // Hands the file at `index` of the queue to the workers, a unit per algorithm.
  void ToWorkers(std::size_t index);
  void UpdateBar();
  void Dispatch(bool finishing);
  void Collect(std::vector<WorkerResult> results, const std::vector<WorkerProgress>& progress);
  // Counts `bytes` done of a unit of `pending` in the bar (never fewer than before).
  void Credit(Pending& pending, Unit& unit, std::uint64_t bytes);
  // Hands back the files at the front that are done; the stop signal, or 0. Files to be
  // computed here wait for a batch to fill, unless `finishing`.
  int EmitReady(bool finishing);
  // Computes the files at `picks` in the queue here, in one batch of `algorithms`.
  int ComputeBatch(const std::vector<std::size_t>& picks, AlgorithmSet algorithms);
  // Enough work waits to be worth starting the workers.
  bool WorthWorkers() const;
  int ComputeHere(Pending& pending);
  // Keeps the descriptor of a FIFO that a batch opened, for StreamHere; closes any other.
  void KeepIfStream(quv::FileChecksums& result);
  // Reads `stream` once for every algorithm of `item` and hands its lines back.
  int StreamHere(const FileItem& item, int stream, bool owned);
  // Reads the regular file of `pending` once for all its algorithms, digested side by side
  // on threads, and hands its lines back; false when it cannot be opened as such (the
  // single-file path then says why).
  bool ReadOnceHere(Pending& pending);
  void EmitFromWorkers(Pending& pending);
  void WriteMessage(const std::string& text);
  void Flush();

  ChecksumHost& host_;
  int jobs_;
  bool progressBar_;
  std::FILE* out_;
  bool outIsTerminal_;
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<RunProgress> bar_;
  std::deque<Pending> queue_;
  std::unordered_map<std::uint32_t, std::pair<Pending*, std::size_t>> byId_;
  // FIFOs (device, inode) that batches opened and that wait in the queue to be read.
  std::set<std::pair<std::uint64_t, std::uint64_t>> heldFifos_;
  std::size_t dispatchFrom_ = 0;  // the files before it have all their units submitted
  std::size_t waitingUnits_ = 0;  // not yet submitted, in files that are not local
  std::size_t unbatched_ = 0;     // files of the queue waiting for a batch
  std::uint32_t nextId_ = 1;
  std::uint64_t filesAdded_ = 0, bytesAdded_ = 0, filesDone_ = 0, bytesDone_ = 0;
  // Of the files not yet handed back: each one's unitBytes / its units.
  std::uint64_t bytesUnderway_ = 0;
};

}  // namespace quvcli
