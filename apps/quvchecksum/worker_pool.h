#pragma once
// The worker processes of quvchecksum -j, seen from the command.
//
// The engine computes one file at a time in a process, so files computed side by side need
// processes of their own: each worker is this program again (/proc/self/exe, started with
// posix_spawn, so that nothing of this process's threads or control is copied into it), with
// a control of its own, fed tasks over a socket and answering over a pipe. Workers are
// started as tasks come and find no idle worker, up to the limit: never more than tasks.
//
// A worker dies with the command: it asks the kernel for SIGKILL when its parent goes, and
// ends at the end of its tasks. The pool's destructor kills and reaps every worker, so
// that a stopped or failing command leaves none behind.

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "worker_protocol.h"

namespace quvcli {

// The tasks a worker has in flight and their estimated work, in nanoseconds.
struct QueuedWork {
  std::size_t tasks = 0;
  std::uint64_t cost = 0;
};

// A worker takes another task when it has none, or few tasks of little work in all.
bool CanTakeMore(const QueuedWork& queued);
// The worker, of those that can take another task, with the least work queued (of equals,
// the one with fewer tasks, then the first); nothing when none can. `queued` gives a
// worker's QueuedWork.
template <class Workers, class Queued = std::identity>
std::optional<std::size_t> LeastLoaded(const Workers& workers, Queued queued = {}) {
  std::optional<std::size_t> least;
  QueuedWork best;
  std::size_t index = 0;
  for (const auto& worker : workers) {
    const QueuedWork work = std::invoke(queued, worker);
    if (CanTakeMore(work) && (!least || work.cost < best.cost ||
                              (work.cost == best.cost && work.tasks < best.tasks))) {
      least = index;
      best = work;
    }
    ++index;
  }
  return least;
}

class WorkerPool {
 public:
  explicit WorkerPool(int maxWorkers);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // There is a worker, or room for one, that can take another task now.
  bool HasRoom() const;
  // Hands `task`, whose work is estimated at `cost` nanoseconds, to the worker with the
  // least work queued among those with room, starting one when every worker is busy. False,
  // after a message, when no worker could be started. The task is written with the next
  // Send, so that a batch of tasks costs one write per worker.
  bool Submit(const WorkerTask& task, std::uint64_t cost);
  void Send();
  std::size_t TasksInFlight() const;

  // Waits until results or progress come, `wakeFd` becomes readable (when >= 0) or
  // `timeoutMs` passes, and appends the results that came to `results`, the progress frames
  // to `progress`. A worker that ended with tasks in flight gives each of them a kDone result
  // with a message and no digest.
  void Wait(int wakeFd, int timeoutMs, std::vector<WorkerResult>& results,
            std::vector<WorkerProgress>& progress);

 private:
  struct Worker {
    pid_t pid = -1;
    int tasks = -1;    // we write
    int results = -1;  // we read
    struct Task {
      std::uint32_t id;
      std::uint64_t cost;
      std::string name;  // for the message should the worker end before it answers
    };
    std::vector<Task> inFlight;
    std::uint64_t queuedCost = 0;  // of the tasks in flight

    QueuedWork Queued() const { return {inFlight.size(), queuedCost}; }
    std::string received;
    std::string unsent;
  };

  bool Start();
  void Retire(Worker& worker, std::vector<WorkerResult>& results);
  static void Reap(Worker& worker);

  std::size_t maxWorkers_;
  std::vector<Worker> workers_;
  std::vector<pollfd> waits_;        // kept from one Wait to the next, as is
  std::unique_ptr<char[]> block_;   // the buffer results are read into
};

// The depth of a worker's queue: deep enough that a worker never waits for the command
// between two small files and that tasks and results go in batches, shallow enough that a
// large file holds few small ones behind it.
inline constexpr std::size_t kTasksPerWorker = 128;
// A worker whose tasks in flight are estimated at this much work takes no more: a long task
// is not followed by others that an idle worker could have begun meanwhile (the algorithms of
// one large file spread over the workers as each becomes free).
inline constexpr std::uint64_t kQueuedCostLimit = 40'000'000;  // nanoseconds

// argv[1] of a worker process; never one of the command's options.
inline constexpr char kWorkerArgument[] = "--quvchecksum-worker-process";

}  // namespace quvcli
