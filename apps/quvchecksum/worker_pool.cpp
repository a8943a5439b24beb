#include "worker_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_format.h"
#include "write_all.h"

extern char** environ;

namespace quvcli {
namespace {

constexpr int kWorkerTasksFd = 3;
constexpr int kWorkerResultsFd = 4;
constexpr std::size_t kReadBlock = 64 * 1024;

// Moves both ends above the descriptors the worker is given, so that the spawn's dup2 always
// makes a copy without close-on-exec. Closes both when that fails.
bool RaiseEnds(int ends[2]) {
  for (int i = 0; i < 2; ++i) {
    const int low = ends[i];
    ends[i] = ::fcntl(low, F_DUPFD_CLOEXEC, kWorkerResultsFd + 1);
    ::close(low);
  }
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  for (int i = 0; i < 2; ++i) {
    if (ends[i] >= 0) ::close(ends[i]);
  }
  return false;
}

// Results come back over a pipe.
bool ResultsChannel(int ends[2]) {
  return ::pipe2(ends, O_CLOEXEC) == 0 && RaiseEnds(ends);
}

// Tasks go out over a socket: a worker that has gone makes the write fail with EPIPE
// (MSG_NOSIGNAL) instead of raising SIGPIPE, which stays as it is for standard output, so
// that a reader that goes away ends the command as it ends -j 1 (`quvchecksum ... | head`).
bool TasksChannel(int ends[2]) {
  return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0 && RaiseEnds(ends);
}

ssize_t SendWithoutSignal(int fd, const void* data, std::size_t size) {
  return ::send(fd, data, size, MSG_NOSIGNAL);
}

}  // namespace

WorkerPool::WorkerPool(int maxWorkers)
    : maxWorkers_(static_cast<std::size_t>(std::max(maxWorkers, 1))) {}

WorkerPool::~WorkerPool() {
  for (Worker& worker : workers_) {
    if (worker.pid > 0) ::kill(worker.pid, SIGKILL);
  }
  for (Worker& worker : workers_) Reap(worker);
}

void WorkerPool::Reap(Worker& worker) {
  if (worker.tasks >= 0) ::close(worker.tasks);
  if (worker.results >= 0) ::close(worker.results);
  worker.tasks = worker.results = -1;
  if (worker.pid > 0) {
    ::kill(worker.pid, SIGKILL);
    while (::waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  worker.pid = -1;
}

bool CanTakeMore(const QueuedWork& queued) {
  return queued.tasks == 0 || (queued.tasks < kTasksPerWorker && queued.cost < kQueuedCostLimit);
}

bool WorkerPool::HasRoom() const {
  return workers_.size() < maxWorkers_ ||
         std::ranges::any_of(workers_, [](const Worker& w) { return CanTakeMore(w.Queued()); });
}

std::size_t WorkerPool::TasksInFlight() const {
  std::size_t count = 0;
  for (const Worker& worker : workers_) count += worker.inFlight.size();
  return count;
}

bool WorkerPool::Start() {
  int tasks[2], results[2];
  if (!TasksChannel(tasks)) return false;
  if (!ResultsChannel(results)) {
    ::close(tasks[0]);
    ::close(tasks[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, tasks[0], kWorkerTasksFd);
  posix_spawn_file_actions_adddup2(&actions, results[1], kWorkerResultsFd);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The stop signals arrive blocked: the worker ignores them before it lets them in, and
  // leaves them to the command (a Ctrl-C reaches every process of the terminal's group).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &stops);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string parent = std::to_string(::getpid());
  char program[] = "/proc/self/exe";
  char argument0[] = "quvchecksum";
  std::string argument1 = kWorkerArgument;
  std::string argument2 = parent;
  char* argv[] = {argument0, argument1.data(), argument2.data(), nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(tasks[0]);
  ::close(results[1]);
  if (error != 0) {
    // No process to be had (a process limit): the caller computes the file itself, as with
    // -j 1, and the user sees the same lines.
    ::close(tasks[1]);
    ::close(results[0]);
    return false;
  }
  Worker worker;
  worker.pid = pid;
  worker.tasks = tasks[1];
  worker.results = results[0];
  workers_.push_back(std::move(worker));
  return true;
}

bool WorkerPool::Submit(const WorkerTask& task, std::uint64_t cost) {
  const auto chosen = LeastLoaded(workers_, &Worker::Queued);
  auto least = chosen ? workers_.begin() + static_cast<std::ptrdiff_t>(*chosen) : workers_.end();
  if (least == workers_.end() || (!least->inFlight.empty() && workers_.size() < maxWorkers_)) {
    if (!Start()) {
      if (least == workers_.end()) return false;
    } else {
      least = workers_.end() - 1;
    }
  }
  EncodeTask(task, least->unsent);
  least->inFlight.push_back({task.id, cost, task.name});
  least->queuedCost += cost;
  return true;
}

void WorkerPool::Send() {
  for (Worker& worker : workers_) {
    if (worker.unsent.empty()) continue;
    // The queue of a worker is short and its frames small: the socket never fills, and a write
    // that fails means that the worker is gone (its tasks are answered when it is retired).
    if (worker.tasks >= 0 &&
        !WriteAll(worker.tasks, worker.unsent.data(), worker.unsent.size(), &SendWithoutSignal)) {
      ::close(worker.tasks);
      worker.tasks = -1;
    }
    worker.unsent.clear();
  }
}

void WorkerPool::Retire(Worker& worker, std::vector<WorkerResult>& results) {
  for (const Worker::Task& task : worker.inFlight) {
    WorkerResult lost;
    lost.id = task.id;
    lost.failure = FailureKind::kUnreadable;
    lost.message = "quvchecksum: " + QuoteForMessage(task.name) +
                   ": a worker process ended before the file was done\n";
    results.push_back(std::move(lost));
  }
  worker.inFlight.clear();
  worker.queuedCost = 0;
  Reap(worker);
}

void WorkerPool::Wait(int wakeFd, int timeoutMs, std::vector<WorkerResult>& results,
                      std::vector<WorkerProgress>& progress) {
  waits_.clear();
  for (const Worker& worker : workers_) waits_.push_back({worker.results, POLLIN, 0});
  if (wakeFd >= 0) waits_.push_back({wakeFd, POLLIN, 0});
  if (::poll(waits_.data(), waits_.size(), timeoutMs) <= 0) return;

  if (!block_) block_ = std::make_unique<char[]>(kReadBlock);
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    if (waits_[i].revents == 0) continue;
    Worker& worker = workers_[i];
    const ssize_t got = ::read(worker.results, block_.get(), kReadBlock);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      Retire(worker, results);
      continue;
    }
    worker.received.append(block_.get(), static_cast<std::size_t>(got));
    std::string_view pending(worker.received);
    bool broken = false;
    while (const auto frame = NextFrame(pending)) {
      if (const auto step = DecodeProgress(frame->payload)) {
        // Of a task in flight: its result, which comes after it, has not come yet.
        if (std::ranges::find(worker.inFlight, step->id, &Worker::Task::id) ==
            worker.inFlight.end()) {
          broken = true;
          break;
        }
        progress.push_back(*step);
        pending.remove_prefix(frame->consumed);
        continue;
      }
      std::optional<WorkerResult> result;
      if (frame->consumed > 0) result = DecodeResult(frame->payload);
      const auto at = result ? std::ranges::find(worker.inFlight, result->id, &Worker::Task::id)
                             : worker.inFlight.end();
      if (at == worker.inFlight.end()) {
        broken = true;  // not what this program's worker writes
        break;
      }
      worker.queuedCost -= at->cost;
      worker.inFlight.erase(at);
      results.push_back(std::move(*result));
      pending.remove_prefix(frame->consumed);
    }
    worker.received.erase(0, worker.received.size() - pending.size());
    if (broken) Retire(worker, results);
  }
  std::erase_if(workers_, [](const Worker& worker) { return worker.pid < 0; });
}

}  // namespace quvcli
