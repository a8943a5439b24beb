#pragma once
// The engine runs one background job per process, shared by every control of the process.
// A job belongs to the control whose "newexecute" started it in the engine, for as long as
// that control polls it: until its tick has reported the job's end, a tick has failed, or
// the control is destroyed. Until then another control that asks to start a job or to run a
// file method is told that a job is already executing, even in the moment between the job's
// end in the engine and its owner's next tick: without this, the owner would report the
// other control's checksum as its own. A control whose start never reached the engine owns
// nothing, so a host that stops running an idle control's main context blocks no one.
//
// StartLock makes "is the job free? then start mine" one step for controls on different
// threads. It is held for that step only: never while an event is raised, a message box is
// shown or a checksum runs, so a handler may wait for a control on another thread. Release
// and HeldByAnother take no lock, so a tick never waits for another thread's start.

#include <mutex>

namespace quv::job_owner {

std::mutex& StartLock();
bool HeldByAnother(const void* control);
// Makes `control` the owner; call with StartLock held, right after the start.
void Take(const void* control);
// Gives the job up if `control` holds it.
void Release(const void* control);

}  // namespace quv::job_owner
