#pragma once
// The engine runs one background job per process, shared by every control of the process.
// A job belongs to the control whose "newexecute" started it in the engine until that
// control's tick has read the job's results (before it raises the end's events), a tick has
// failed, or the control is destroyed. In that span only one thing is refused that the
// engine's status alone would allow: another control's NewCheckSumFile in the moment between
// the job's end in the engine and its owner's next tick, which would make the owner report
// the other control's checksum as its own. File methods look at the engine's status alone:
// they neither start a job nor touch its results. A control whose start never reached the
// engine owns nothing, so a host that stops running an idle control's main context blocks no
// one.
//
// StartLock makes "is the job free? then start mine" one step for controls on different
// threads. It is held for that step only, and that step never waits for a checksum: a
// synchronous file method running on any thread is counted (FileRunScope), and a start that
// finds one is refused as busy instead of waiting in the engine for its end. The lock is
// never held while an event is raised, a message box is shown or a checksum runs, so a
// handler may wait for a control on another thread. Release and HeldByAnother take no lock,
// so a tick never waits for another thread's start.

#include <mutex>

namespace quv::job_owner {

std::mutex& StartLock();
bool HeldByAnother(const void* control);
// Makes `control` the owner; call with StartLock held, right after the start.
void Take(const void* control);
// Gives the job up if `control` holds it.
void Release(const void* control);

// Synchronous file methods under way in the process, on any thread. Read with StartLock held.
bool FileRunsUnderWay();

// Counts a synchronous file method while it runs in the engine. Entered with StartLock held,
// so that a start that has checked for file runs under the lock cannot meet one in the engine.
class FileRunScope {
 public:
  FileRunScope();
  FileRunScope(const FileRunScope&) = delete;
  FileRunScope& operator=(const FileRunScope&) = delete;
  ~FileRunScope();
};

}  // namespace quv::job_owner
