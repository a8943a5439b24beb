#include "job_owner.h"

namespace quv::job_owner {
namespace {

std::recursive_mutex startLock;
const void* owner = nullptr;  // guarded by startLock

}  // namespace

std::recursive_mutex& StartLock() {
  return startLock;
}

bool HeldByAnother(const void* control) {
  std::lock_guard lock(startLock);
  return owner != nullptr && owner != control;
}

void Take(const void* control) {
  std::lock_guard lock(startLock);
  owner = control;
}

void Release(const void* control) {
  std::lock_guard lock(startLock);
  if (owner == control) owner = nullptr;
}

}  // namespace quv::job_owner
