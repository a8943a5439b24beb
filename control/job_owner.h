#pragma once
// The engine runs one background job per process, shared by every control of the process.
// A job belongs to the control that started it until that control has reported its end
// (or is destroyed): until then another control that asks to start a job or to run a file
// method is told that a job is already executing, even in the moment between the job's end
// in the engine and its owner's next tick. Without this, the owner would report the other
// control's checksum as its own.
//
// StartLock makes "is a job running? then start mine" one step for controls on different
// threads; it is recursive because event handlers may call controls again on the same
// thread.

#include <mutex>

namespace quv::job_owner {

std::recursive_mutex& StartLock();
bool HeldByAnother(const void* control);
void Take(const void* control);
// Gives the job up if `control` holds it.
void Release(const void* control);

}  // namespace quv::job_owner
