#include "stop_signals.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "quvchecksum/FileChecksums.h"

namespace quvcli {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read in the handler, which may run on any thread: lock-free atomics only.
std::atomic<int> gScopes{0};
std::atomic<int> gNoted{0};
std::atomic<int> gWriting{0};  // threads writing lines now
// The innermost open scope's progress to cancel; BatchProgress::Cancel is one lock-free store.
std::atomic<quv::BatchProgress*> gCancel{nullptr};
static_assert(std::atomic<quv::BatchProgress*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int signal) {
  // Outside a run, or while lines are written (a write to a full pipe may wait for ever),
  // the command ends at once: every write holds whole lines.
  if (gScopes.load() == 0 || gWriting.load() > 0) ::_exit(128 + signal);
  int none = 0;
  gNoted.compare_exchange_strong(none, signal);  // the first one counts
  if (quv::BatchProgress* progress = gCancel.load()) progress->Cancel();
}

}  // namespace

void InstallStopSignals() {
  for (const int signal : kStopSignals) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    ::sigemptyset(&action.sa_mask);
    for (const int other : kStopSignals) ::sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
}

int PendingStopSignal() {
  return gNoted.load();
}

StopScope::StopScope(quv::BatchProgress* cancelOnStop)
    : previous_(cancelOnStop != nullptr ? gCancel.exchange(cancelOnStop) : gCancel.load()) {
  gScopes.fetch_add(1);
  if (cancelOnStop != nullptr && gNoted.load() != 0) cancelOnStop->Cancel();
}

StopScope::~StopScope() {
  gScopes.fetch_sub(1);
  gCancel.store(previous_);
}

WritingScope::WritingScope() {
  gWriting.fetch_add(1);
}

WritingScope::~WritingScope() {
  gWriting.fetch_sub(1);
}

}  // namespace quvcli
