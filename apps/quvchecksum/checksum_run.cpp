#include "checksum_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "standard_descriptors.h"
#include "output_format.h"
#include "progress_bar.h"
#include "stop_signals.h"

namespace quvcli {
namespace {

constexpr int kTickMilliseconds = 100;
// A file that the engine reads on a thread of its own (a large one) has a bar; a stream has
// its line once this much of it has come; a call of this many files has the run's bar.
constexpr std::uint64_t kStreamLineFrom = std::uint64_t{16} << 20;
constexpr std::size_t kRunBarFromFiles = 64;

std::size_t IndexOf(const Algorithm& algorithm) {
  return static_cast<std::size_t>(&algorithm - Algorithms().data());
}

std::uint32_t SetOf(const FileItem& item) {
  std::uint32_t set = 0;
  for (const Algorithm* algorithm : item.algorithms) set |= 1u << IndexOf(*algorithm);
  return set;
}

// What a file's bar reads: "sha-256 big.iso", "sha-1,md5 big.iso" (in the order of --all),
// "all big.iso".
std::string BarLabel(const FileItem& item) {
  std::string label;
  if (item.algorithms.size() == Algorithms().size()) label = "all";
  for (const Algorithm* algorithm : item.algorithms) {
    if (label == "all") break;
    if (!label.empty()) label += ',';
    label += algorithm->name;
  }
  return label + ' ' + PrintableName(item.name);
}

// One engine call's files, written out in order as they end. Everything here is shared by
// the engine's threads, the ticker and the caller, under `lock_`.
class OrderedLines {
 public:
  OrderedLines(std::vector<FileItem>& items, std::FILE* out, bool outIsTerminal)
      : items_(items), ready_(items.size()), out_(out), outIsTerminal_(outIsTerminal) {}

  // The result of item `index`; writes what is next in order.
  void Done(std::size_t index, const quv::FileChecksums& result) {
    std::lock_guard hold(lock_);
    ++filesDone_;
    // The next file in order is written from the result itself; one that comes early waits
    // in a copy.
    if (index != next_) {
      ready_[index] = result;
      return;
    }
    WriteReady(&result);
  }
  // Item `index` needs no engine: its message, or nothing.
  void NothingToCompute(std::size_t index) {
    std::lock_guard hold(lock_);
    ready_[index] = quv::FileChecksums{};
    WriteReady();
  }
  // After a call that was not stopped, every file has ended; one that the engine did not
  // finish all the same fails, rather than holding back the lines after it.
  void FailUnfinished(const std::vector<std::size_t>& itemOf) {
    std::lock_guard hold(lock_);
    for (const std::size_t item : itemOf) {
      if (ready_[item]) continue;
      quv::FileChecksums failed;
      failed.outcome = quv::FileChecksums::Outcome::kFailed;
      failed.error = EIO;
      ready_[item] = failed;
    }
    WriteReady();
  }

  // Writes what waits, flushes, and leaves the bar's line empty; after a stop signal, a
  // file's bar shows where it stood first, and the run's takes the echo of ^C with it.
  void End() {
    std::lock_guard hold(lock_);
    WriteReady();
    Flush();
    if (PendingStopSignal() != 0) {
      if (fileBar_) fileBar_->Stop("cancelled");
      if (bar_) bar_->Erase();
      if (streamBar_) streamBar_->Erase();
    }
    ResetBars();
    ended_ = true;
  }

  // Keeps an exception thrown on an engine's thread, for the caller.
  void Keep(std::exception_ptr failure) {
    std::lock_guard hold(lock_);
    if (!failure_) failure_ = std::move(failure);
  }
  void RethrowKept() {
    if (failure_) std::rethrow_exception(failure_);
  }

  // Every tenth of a second while the engine runs: output that waits is flushed, and the
  // bar redrawn.
  void Tick(const quv::BatchProgress& progress, bool progressBar, std::size_t filesToCompute,
            const std::vector<std::size_t>& itemOf) {
    std::vector<quv::BatchProgress::Reading> reading;
    if (progressBar) reading = progress.ReadingNow();
    std::lock_guard hold(lock_);
    if (ended_) return;
    if (dirty_) Flush();
    if (!progressBar || PendingStopSignal() != 0) return;
    for (const auto& file : reading) {
      if (file.size == 0 && file.bytesRead < kStreamLineFrom) continue;
      const std::size_t item = itemOf[file.index];
      if (barItem_ != item || (!fileBar_ && !streamBar_)) {
        ResetBars();
        barItem_ = item;
        // A stream has no size: its line shows what came, and names the input alone.
        if (file.size == 0) {
          streamBar_ = std::make_unique<CopyProgress>(stderr, PrintableName(items_[item].name));
        } else {
          fileBar_ = std::make_unique<FileProgress>(stderr, BarLabel(items_[item]), file.size);
        }
      }
      if (fileBar_) fileBar_->Update(file.bytesRead);
      if (streamBar_) streamBar_->Update(file.bytesRead);
      return;
    }
    fileBar_.reset();
    streamBar_.reset();
    if (filesToCompute < kRunBarFromFiles) return;
    if (!bar_) bar_ = std::make_unique<RunProgress>(stderr);
    barItem_ = items_.size();
    bar_->Update({filesDone_, filesToCompute, progress.BytesDone(), 0});
  }

 private:
  // Writes the files that are next in order and have ended: `first`, when given, is the
  // result of the next one.
  void WriteReady(const quv::FileChecksums* first = nullptr) {
    if (PendingStopSignal() != 0) return;  // a stopped command writes no more lines
    const auto resultOf = [&](std::size_t item) -> const quv::FileChecksums* {
      if (item >= items_.size()) return nullptr;
      if (first != nullptr && item == next_) return first;
      return ready_[item] ? &*ready_[item] : nullptr;
    };
    const quv::FileChecksums* result = resultOf(next_);
    if (result == nullptr) return;
    // A terminal's standard output writes each line as it ends: the bar's line goes first.
    if (outIsTerminal_) ClearBar();
    {
      WritingScope writing;
      for (; result != nullptr; result = resultOf(next_)) {
        Write(items_[next_], *result);
        ready_[next_].reset();
        ++next_;
        first = nullptr;
      }
    }
    if (outIsTerminal_) {
      Flush();
    } else {
      dirty_ = true;
    }
  }

  // Standard output may be the terminal that shows the bar: the bar's line goes first.
  void Flush() {
    WritingScope writing;
    ClearBar();
    std::fflush(out_);
    dirty_ = false;
  }

  void ResetBars() {
    bar_.reset();
    fileBar_.reset();
    streamBar_.reset();
  }

  void Write(const FileItem& item, const quv::FileChecksums& result) {
    if (!item.failureMessage.empty()) {
      Message(item.failureMessage);
      if (!item.algorithms.empty()) {
        item.emit(*item.algorithms.front(), std::nullopt, FileFailure::kUnreadable);
      }
      return;
    }
    if (item.algorithms.empty()) return;
    switch (result.outcome) {
      case quv::FileChecksums::Outcome::kDone:
        for (const Algorithm* algorithm : item.algorithms) {
          item.emit(*algorithm, result.digests[IndexOf(*algorithm)], FileFailure::kNone);
        }
        return;
      case quv::FileChecksums::Outcome::kChanged:
        // As tar says it; the digest would mix what the file was and what it became.
        Message("quvchecksum: " + QuoteForMessage(item.name) + ": file changed as we read it\n");
        item.emit(*item.algorithms.front(), std::nullopt, FileFailure::kChanged);
        return;
      default:
        break;
    }
    const int error = result.outcome == quv::FileChecksums::Outcome::kFailed && result.error != 0
                          ? result.error
                          : EIO;
    if (item.ignoreMissing && error == ENOENT && item.name != "-") return;
    // The system's reason, in sha256sum's words ("notes.txt: Permission denied").
    Message("quvchecksum: " + QuoteForMessage(item.name) + ": " + std::strerror(error) + "\n");
    item.emit(*item.algorithms.front(), std::nullopt, FileFailure::kUnreadable);
  }

  // A message on standard error, after the lines before it.
  void Message(const std::string& text) {
    Flush();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

  void ClearBar() {
    if (bar_) bar_->Clear();
    if (fileBar_) fileBar_->Clear();
    if (streamBar_) streamBar_->Clear();
  }

  std::mutex lock_;
  std::vector<FileItem>& items_;
  std::vector<std::optional<quv::FileChecksums>> ready_;
  std::size_t next_ = 0;  // the first item not yet written
  std::FILE* out_;
  bool outIsTerminal_;
  bool dirty_ = false;  // lines written since the last flush
  bool ended_ = false;  // the call is over: no more ticks
  std::uint64_t filesDone_ = 0;
  std::unique_ptr<RunProgress> bar_;
  std::unique_ptr<FileProgress> fileBar_;
  std::unique_ptr<CopyProgress> streamBar_;
  std::size_t barItem_ = 0;  // whose file's or stream's bar is up
  std::exception_ptr failure_;
};

}  // namespace

// A thread that calls the tick it is given every tenth of a second, made on first need and
// ended with its owner; none where no thread can be had (lines then wait for the end of the
// call). A tick runs under the ticker's lock, so that a Set returns once none is under way.
class Ticker {
 public:
  Ticker() = default;
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  ~Ticker() {
    {
      std::lock_guard hold(lock_);
      stop_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // From now on calls `tick`; nullptr stops the calls.
  void Set(std::function<void()> tick) {
    std::lock_guard hold(lock_);
    tick_ = std::move(tick);
    if (!tick_ || thread_.joinable() || failed_) return;
    try {
      thread_ = std::thread([this] {
        std::unique_lock held(lock_);
        while (!changed_.wait_for(held, std::chrono::milliseconds(kTickMilliseconds),
                                  [this] { return stop_; })) {
          if (tick_) tick_();
        }
      });
    } catch (const std::system_error&) {
      failed_ = true;
    }
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool stop_ = false;  // guarded by lock_
  bool failed_ = false;
  std::function<void()> tick_;  // guarded by lock_
  std::thread thread_;
};

ChecksumRun::ChecksumRun(ChecksumHost& host, int jobs, bool progressBar, std::FILE* out)
    : host_(host), jobs_(jobs), progressBar_(progressBar), out_(out) {}

ChecksumRun::~ChecksumRun() = default;

std::size_t ChecksumRun::RunFiles() const {
  // 256 files first, twice as many each call after, 1,024 at most (more cost more here:
  // their results outgrow the caches before they are written).
  constexpr std::size_t kFirst = 256, kMost = 1024;
  return calls_ >= 2 ? kMost : kFirst << calls_;
}

int ChecksumRun::Add(FileItem item) {
  gathered_.push_back(std::move(item));
  if (gathered_.size() < RunFiles()) return 0;
  return RunGathered();
}

int ChecksumRun::Finish() {
  if (const int signal = RunGathered()) return signal;
  return PendingStopSignal();
}

int ChecksumRun::RunGathered() {
  std::vector<FileItem> items = std::move(gathered_);
  gathered_.clear();
  ++calls_;
  if (const int signal = PendingStopSignal()) return signal;
  if (items.empty()) return 0;

  const bool outIsTerminal = ::isatty(fileno(out_)) != 0;
  OrderedLines lines(items, out_, outIsTerminal);
  std::vector<quv::FileToChecksum> files;
  std::vector<std::size_t> itemOf;  // of each file
  std::uint32_t algorithms = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    FileItem& item = items[i];
    if (item.name == "-" && StandardInputClosed() && item.failureMessage.empty()) {
      item.failureMessage = "quvchecksum: -: " + std::string(std::strerror(EBADF)) + "\n";
    }
    if (!item.failureMessage.empty() || item.algorithms.empty()) {
      lines.NothingToCompute(i);
      continue;
    }
    quv::FileToChecksum file;
    file.path = item.name;
    file.algorithms = SetOf(item);
    // Standard input is read from where it stands.
    if (item.name == "-") file.fd = STDIN_FILENO;
    algorithms |= file.algorithms;
    files.push_back(std::move(file));
    itemOf.push_back(i);
  }

  if (files.empty()) {
    lines.End();
    return PendingStopSignal();
  }

  quv::BatchProgress progress;
  quv::BatchOptions options;
  options.threads = static_cast<unsigned>(jobs_);
  options.progress = &progress;
  quv::RunOptions run;
  run.readStreams = true;
  run.fileDone = [&](std::size_t index, const quv::FileChecksums& result) {
    // On the engine's threads: nothing may be thrown through it.
    try {
      lines.Done(itemOf[index], result);
    } catch (...) {
      lines.Keep(std::current_exception());
      progress.Cancel();
    }
  };
  {
    // A stop signal cancels the run within a piece of its reads; the command then ends.
    StopScope stoppable(&progress);
    if (!ticker_) ticker_ = std::make_unique<Ticker>();
    ticker_->Set([&] { lines.Tick(progress, progressBar_, files.size(), itemOf); });
    struct EndLines {
      OrderedLines& lines;
      Ticker& ticker;
      ~EndLines() {
        ticker.Set(nullptr);
        lines.End();
      }
    } endLines{lines, *ticker_};
    host_.ChecksumFiles(files, algorithms, options, run);
    if (PendingStopSignal() == 0 && !progress.CancelRequested()) lines.FailUnfinished(itemOf);
  }
  lines.RethrowKept();
  return PendingStopSignal();
}

}  // namespace quvcli
