/*
 * Keeps the process-wide job owner and a count of synchronous file runs in atomics, beside one
 * start mutex; Take and Release set and clear the owner, and FileRunScope counts a run for its
 * lifetime.
 */
#include "job_owner.h"

#include <atomic>

namespace quv::job_owner {
namespace {

std::mutex startLock;
std::atomic<const void*> owner{nullptr};
std::atomic<int> fileRuns{0};

}  // namespace

std::mutex& StartLock() {
  return startLock;
}

bool HeldByAnother(const void* control) {
  const void* holder = owner.load(std::memory_order_acquire);
  return holder != nullptr && holder != control;
}

void Take(const void* control) {
  owner.store(control, std::memory_order_release);
}

void Release(const void* control) {
  const void* expected = control;
  // Clears the owner only while it is still `control`, so a late release cannot drop another
  // control's job.
  owner.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

bool FileRunsUnderWay() {
  return fileRuns.load(std::memory_order_acquire) > 0;
}

FileRunScope::FileRunScope() {
  fileRuns.fetch_add(1, std::memory_order_acq_rel);
}

FileRunScope::~FileRunScope() {
  fileRuns.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace quv::job_owner
