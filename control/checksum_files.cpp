// ChecksumFiles: many files in one call of the engine ("batchrun", batch_abi.h).

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "batch/batch_abi.h"
#include "control_state.h"

namespace quv {

// Runs the engine's "batchrun" request over many files or over one open stream, and turns each
// engine BatchFile record back into a FileChecksums result. The public QUVChecksum methods forward
// to State. State::ChecksumFiles builds the BatchFile array; RunBatch checks the algorithm masks,
// fills a BatchRequest and calls the engine; ResultOf and FillResult then read the records. During
// a call, a BatchProgress shares its byte counter and cancel flag with the engine's threads
// through the pointers BatchAccess hands out. Its files array is published by Watch for ReadingNow
// and withdrawn when RunBatch returns, so outside a call ReadingNow returns nothing.
struct BatchAccess {
  static std::uint64_t* BytesDone(BatchProgress& progress) { return &progress.bytesDone_; }
  static std::int32_t* Cancel(BatchProgress& progress) { return &progress.cancel_; }
  // Lets ReadingNow look at `files` for the length of a call.
  static void Watch(BatchProgress& progress, const std::vector<quvsum::BatchFile>* files) {
    std::lock_guard hold(progress.filesLock_);
    progress.files_ = files;
    progress.fileCount_ = files != nullptr ? files->size() : 0;
  }
};

// Lists every file whose reading flag is set, with its bytes read and expected bytes. It holds
// filesLock_ so that Watch cannot withdraw the array mid-scan. Each field is loaded atomically and
// relaxed while engine threads write it, so the values of one entry may not come from the same
// moment.
std::vector<BatchProgress::Reading> BatchProgress::ReadingNow() const {
  std::vector<Reading> reading;
  std::lock_guard hold(filesLock_);
  if (files_ == nullptr) return reading;
  // files_ is held untyped; Watch only ever stores a vector of BatchFile, which this cast
  // restores.
  auto& files = *static_cast<const std::vector<quvsum::BatchFile>*>(files_);
  for (std::size_t i = 0; i < fileCount_; ++i) {
    // Written by the engine's threads as they go.
    auto& file = const_cast<quvsum::BatchFile&>(files[i]);
    if (std::atomic_ref<std::int32_t>(file.reading).load(std::memory_order_relaxed) == 0) {
      continue;
    }
    reading.push_back(
        {i, std::atomic_ref<std::uint64_t>(file.bytesRead).load(std::memory_order_relaxed),
         std::atomic_ref<std::uint64_t>(file.expectedBytes).load(std::memory_order_relaxed)});
  }
  return reading;
}

std::uint64_t BatchProgress::BytesDone() const {
  // Read without a lock while the engine adds to the counter through request.bytesDone; relaxed
  // order, since the figure guards no other data.
  return std::atomic_ref<std::uint64_t>(bytesDone_).load(std::memory_order_relaxed);
}

void BatchProgress::Cancel() {
  // May be called from another thread while a call runs; the engine sees it through
  // request.cancel. Nothing in this file clears the flag, so a cancelled progress object stays
  // cancelled.
  std::atomic_ref<std::int32_t>(cancel_).store(1, std::memory_order_relaxed);
}

bool BatchProgress::CancelRequested() const {
  return std::atomic_ref<std::int32_t>(cancel_).load(std::memory_order_relaxed) != 0;
}

namespace {

// Outcomes are cast straight between the engine's integers and the enum, in both directions, so
// each value must match.
static_assert(static_cast<std::int32_t>(FileChecksums::Outcome::kDone) == quvsum::kBatchDone);
static_assert(static_cast<std::int32_t>(FileChecksums::Outcome::kFailed) == quvsum::kBatchFailed);
static_assert(static_cast<std::int32_t>(FileChecksums::Outcome::kChanged) ==
              quvsum::kBatchChanged);
static_assert(static_cast<std::int32_t>(FileChecksums::Outcome::kNotRegular) ==
              quvsum::kBatchNotRegular);
static_assert(static_cast<std::int32_t>(FileChecksums::Outcome::kLarge) == quvsum::kBatchLarge);
static_assert(algorithms::kAll == quvsum::kBatchAllAlgorithms);

// Fills `result` with what became of `file`; its texts keep their room, so that one result
// made again for each file allocates nothing.
void FillResult(const quvsum::BatchFile& file, std::uint32_t callAlgorithms,
                FileChecksums& result) {
  // A nonzero per-file mask replaces the call's. For example, call mask kAll with file mask 1u
  // fills only digests[0].
  const std::uint32_t asked = file.algorithms != 0 ? file.algorithms : callAlgorithms;
  result.outcome = static_cast<FileChecksums::Outcome>(file.outcome);
  result.error = file.error;
  result.size = file.size;
  result.device = file.device;
  result.inode = file.inode;
  result.modifiedNs = file.modifiedNs;
  result.changedNs = file.changedNs;
  // A descriptor is handed back only for a file that is not regular; every other outcome reports
  // -1.
  result.fd = file.outcome == quvsum::kBatchNotRegular ? file.fd : -1;
  const bool done = file.outcome == quvsum::kBatchDone;
  for (std::size_t i = 0; i < result.digests.size(); ++i) {
    // Digests are copied only for a finished file and an asked-for algorithm. strnlen bounds the
    // copy by the field's size, so a field filled to its full width without a NUL is still read
    // safely.
    if (done && (asked & (1u << i)) != 0) {
      result.digests[i].assign(file.digests[i],
                               ::strnlen(file.digests[i], sizeof(file.digests[i])));
    } else {
      result.digests[i].clear();
    }
  }
}

FileChecksums ResultOf(const quvsum::BatchFile& file, std::uint32_t callAlgorithms) {
  FileChecksums result;
  FillResult(file, callAlgorithms, result);
  return result;
}

// Throws on an empty mask or on any bit outside kAll.
void CheckAlgorithms(std::uint32_t algorithms) {
  if (algorithms == 0 || (algorithms & ~algorithms::kAll) != 0) {
    throw std::invalid_argument("ChecksumFiles: no algorithm, or one that does not exist");
  }
}

}  // namespace

void QUVChecksum::State::RunBatch(std::vector<quvsum::BatchFile>& files, std::uint32_t algorithms,
                                  const BatchOptions& options, const RunOptions& run) {
  CheckAlgorithms(algorithms);
  // A per-file mask of zero means "use the call's mask", so only masks with unknown bits are
  // checked, and CheckAlgorithms then throws for them.
  for (const quvsum::BatchFile& file : files) {
    if ((file.algorithms & ~algorithms::kAll) != 0) CheckAlgorithms(file.algorithms);
  }
  CallScope call(*this);
  deployment::ZipClass& engine = Zip();
  engine.Init(deployment::kFalse);
  quvsum::BatchRequest request;
  request.algorithms = algorithms;
  request.files = files.data();
  request.count = static_cast<std::uint32_t>(files.size());
  request.largeFrom = options.largeFrom;
  request.threads = options.threads;
  // readStreams wins over handOverStreams; at most one of the two flags is set.
  if (run.readStreams) {
    request.flags |= quvsum::kBatchReadStreams;
  } else if (options.handOverStreams) {
    request.flags |= quvsum::kBatchHandOverStreams;
  }
  // Without a progress object, the request's counter and cancel pointers keep their defaults.
  if (options.progress != nullptr) {
    request.bytesDone = BatchAccess::BytesDone(*options.progress);
    request.cancel = BatchAccess::Cancel(*options.progress);
  }
  // Holds references to this frame's locals, so every fileDone call must happen inside
  // CallWindowRequest.
  struct Done {
    const RunOptions& options;
    const std::vector<quvsum::BatchFile>& files;
    std::uint32_t algorithms;
  } done{run, files, algorithms};
  if (run.fileDone) {
    request.context = &done;
    request.fileDone = [](void* context, std::uint32_t index) {
      const auto& batch = *static_cast<const Done*>(context);
      // One per thread: fileDone may run on several at once.
      thread_local FileChecksums result;
      FillResult(batch.files[index], batch.algorithms, result);
      result.fd = -1;
      batch.options.fileDone(index, result);
    };
  }
  // The destructor withdraws the array even when CallWindowRequest throws, so ReadingNow never
  // reads `files` after this call.
  struct Watching {
    BatchProgress* progress;
    ~Watching() {
      if (progress != nullptr) BatchAccess::Watch(*progress, nullptr);
    }
  } watching{options.progress};
  if (options.progress != nullptr) BatchAccess::Watch(*options.progress, &files);
  engine.CallWindowRequest("batchrun", &request);
}

std::vector<FileChecksums> QUVChecksum::State::ChecksumFiles(const std::vector<std::string>& paths,
                                                             std::uint32_t algorithms,
                                                             const BatchOptions& options) {
  std::vector<FileToChecksum> files(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) files[i].path = paths[i];
  // Each entry gets only its path; descriptor and per-file mask keep their defaults, and empty run
  // options register no fileDone.
  return ChecksumFiles(files, algorithms, options, {});
}

std::vector<FileChecksums> QUVChecksum::State::ChecksumFiles(
    const std::vector<FileToChecksum>& files, std::uint32_t algorithms,
    const BatchOptions& options, const RunOptions& run) {
  // Each record points into files[i].path, which stays valid until these results are built.
  std::vector<quvsum::BatchFile> batch(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A path holding a NUL names no file: the engine fails it as a missing one (it would
    // see the name up to its NUL, which is another file's).
    if (files[i].path.find('\0') == std::string::npos) batch[i].path = files[i].path.c_str();
    batch[i].fd = files[i].fd;
    batch[i].algorithms = files[i].algorithms;
  }
  RunBatch(batch, algorithms, options, run);
  std::vector<FileChecksums> results;
  results.reserve(batch.size());
  // Results follow the input order, one per file.
  for (const quvsum::BatchFile& file : batch) results.push_back(ResultOf(file, algorithms));
  return results;
}

FileChecksums QUVChecksum::State::ChecksumStream(int fd, std::uint32_t algorithms,
                                                const BatchOptions& options) {
  CheckAlgorithms(algorithms);
  std::vector<quvsum::BatchFile> files(1);
  // A stream has no path: the engine reads from the descriptor alone.
  files[0].path = "";
  files[0].fd = fd;
  // A negative descriptor fails as EBADF without calling the engine; the masks are still checked
  // first.
  if (fd < 0) {
    files[0].outcome = quvsum::kBatchFailed;
    files[0].error = EBADF;
    return ResultOf(files[0], algorithms);
  }
  // A stream is never read on a separate large-file path, never handed over, and runs on one batch
  // thread, whatever the caller asked.
  BatchOptions streamOptions = options;
  streamOptions.largeFrom = 0;
  streamOptions.threads = 1;  // a stream's algorithms share threads of their own
  streamOptions.handOverStreams = false;
  RunBatch(files, algorithms, streamOptions);
  return ResultOf(files[0], algorithms);
}

FileChecksums QUVChecksum::ChecksumStream(int fd, std::uint32_t algorithms,
                                          const BatchOptions& options) {
  // Thin forwarders to State, which owns the engine and the call scope.
  return state_->ChecksumStream(fd, algorithms, options);
}

std::vector<FileChecksums> QUVChecksum::ChecksumFiles(const std::vector<FileToChecksum>& files,
                                                      std::uint32_t algorithms,
                                                      const BatchOptions& options,
                                                      const RunOptions& run) {
  return state_->ChecksumFiles(files, algorithms, options, run);
}

std::vector<FileChecksums> QUVChecksum::ChecksumFiles(const std::vector<std::string>& paths,
                                                      std::uint32_t algorithms,
                                                      const BatchOptions& options) {
  return state_->ChecksumFiles(paths, algorithms, options);
}

}  // namespace quv
