#include "job.h"

#include <cstring>
#include <system_error>
#include <thread>

#include "debug_texts.h"

namespace quvsum {
namespace {

// Holds the worker's handle. A finished worker is joined before the next run starts and
// before the library is unloaded, so unloading never pulls code from under a worker.
class Worker {
 public:
  ~Worker() { Stop(); }

  void Start(void (*body)()) { thread_ = std::thread(body); }

  // Cancels a worker that is still running and waits for it to end.
  void Stop() {
    if (!thread_.joinable()) return;
    JobState& job = Job();
    if (job.status.load(std::memory_order_acquire) == 1) {
      job.pauseFlag.store(1, std::memory_order_relaxed);
      job.cancelFlag.store(1, std::memory_order_relaxed);
    }
    thread_.join();
  }

 private:
  std::thread thread_;
};

Worker worker;

// What the worker runs: the path and algorithm of the job's start, copied before the worker
// starts, so that a later refused start cannot change the file under a running job.
char workerPath[kInputPathBytes];
Algorithm workerAlgorithm = Algorithm::kAdler32;

// Serialises the starts of runs: a file command holds it for its whole run, "newexecute"
// while it starts the worker. A run never starts while another one uses the shared storage.
std::mutex runLock;

// Copies the text at `source` (ended by a NUL) into `target`; false when it does not fit,
// in which case `target` holds the empty text.
bool CopyText(char* target, std::size_t capacity, const void* source) {
  std::memset(target, 0, capacity);
  if (source == nullptr) return true;
  const char* text = static_cast<const char*>(source);
  const std::size_t length = ::strnlen(text, capacity);
  if (length == capacity) return false;
  std::memcpy(target, text, length);
  return true;
}

void ResetRunFields(JobState& job) {
  job.fileSize.store(0, std::memory_order_relaxed);
  job.bytesDone.store(0, std::memory_order_relaxed);
  job.pauseFlag.store(0, std::memory_order_relaxed);
  job.cancelFlag.store(0, std::memory_order_relaxed);
}

void WorkerBody() {
  DebugText(kThreadAttachText);
  JobState& job = Job();
  char sum[kSumTextBytes];
  {
    std::lock_guard lock(job.textLock);
    std::memcpy(sum, job.sumText, sizeof(sum));
  }
  const RunResult result = FileRun(workerAlgorithm, workerPath, sum);
  if (result != kRunFailed) {
    std::lock_guard lock(job.textLock);
    std::memcpy(job.sumText, sum, sizeof(sum));
  }
  job.returnValue.store(result, std::memory_order_relaxed);
  job.status.store(0, std::memory_order_release);
  DebugText(kThreadDetachText);
}

}  // namespace

std::int32_t NewExecute(const void* path, const void* initialText, std::int32_t selector) {
  JobState& job = Job();
  std::lock_guard run(runLock);
  // A job that still runs is superseded: its worker is cancelled and joined first, so two
  // runs never share the read buffer and the new job's fields are never overwritten by it.
  if (IsAlgorithmSelector(selector)) worker.Stop();
  {
    std::lock_guard lock(job.textLock);
    // A path too long to keep is dropped whole: the job then fails as a file that cannot be
    // opened, never reading some other, truncated path. A long result text is cut.
    if (!CopyText(job.inputPath, sizeof(job.inputPath), path)) job.inputPath[0] = '\0';
    if (!CopyText(job.sumText, sizeof(job.sumText), initialText)) {
      std::memcpy(job.sumText, initialText, sizeof(job.sumText) - 1);
    }
  }
  job.selector.store(selector, std::memory_order_relaxed);
  if (!IsAlgorithmSelector(selector)) return 1;

  job.status.store(1, std::memory_order_relaxed);
  ResetRunFields(job);
  {
    std::lock_guard lock(job.textLock);
    std::memcpy(workerPath, job.inputPath, sizeof(workerPath));
  }
  workerAlgorithm = static_cast<Algorithm>(selector);
  try {
    worker.Start(WorkerBody);
  } catch (const std::system_error&) {
    // No thread to be had: the job ends at once as a file that could not be opened.
    job.returnValue.store(kRunFailed, std::memory_order_relaxed);
    job.status.store(0, std::memory_order_release);
  }
  return 0;
}

void RunFileCommand(Algorithm algorithm, const void* path, void* output) {
  JobState& job = Job();
  std::lock_guard run(runLock);
  worker.Stop();
  ResetRunFields(job);
  job.status.store(0, std::memory_order_release);
  FileRun(algorithm, static_cast<const char*>(path), output);
}

std::int32_t GetStatus() {
  return Job().status.load(std::memory_order_acquire);
}

std::int32_t GetReturnValue() {
  return Job().returnValue.load(std::memory_order_relaxed);
}

std::int32_t GetProgress() {
  const JobState& job = Job();
  const std::uint64_t bytesDone = job.bytesDone.load(std::memory_order_relaxed);
  const std::int64_t fileSize = job.fileSize.load(std::memory_order_relaxed);
  if (bytesDone == 0 || fileSize == 0) return 0;
  // The quotient is formed first, so a whole file of 97 bytes reports 99.
  const double perByte = 100.0 / static_cast<double>(fileSize);
  const double percent = static_cast<double>(bytesDone) * perByte;
  if (percent > 100.0) return 100;
  if (percent < 0.0) return 0;
  return static_cast<std::int32_t>(percent);
}

void GetSum(void* output) {
  JobState& job = Job();
  std::lock_guard lock(job.textLock);
  if (output != nullptr) std::memcpy(output, job.sumText, std::strlen(job.sumText) + 1);
}

void PauseJob() {
  Job().pauseFlag.store(1, std::memory_order_relaxed);
}

void ResumeJob() {
  Job().pauseFlag.store(0, std::memory_order_relaxed);
}

void CancelJob() {
  JobState& job = Job();
  job.pauseFlag.store(1, std::memory_order_relaxed);
  job.cancelFlag.store(1, std::memory_order_relaxed);
}

void StopJob() {
  std::lock_guard run(runLock);
  worker.Stop();
}

namespace {
constinit JobState jobState;
}  // namespace

JobState& Job() {
  return jobState;
}

}  // namespace quvsum
