#pragma once
// SIGINT, SIGTERM and SIGHUP end the quvchecksum command with status 128 + the signal.
//
// Outside a run of the engine they end it at once, from the handler: nothing is
// half-written, and no line is written for a file whose checksum was not finished. A run of
// the engine cannot simply vanish (its threads hold the control's engine): while a StopScope
// is open the signal is only noted, and the scope's BatchProgress is cancelled from the
// handler itself (one lock-free store), so that no thread is needed to watch for it; the run
// ends within a piece of its reads. Callers look at PendingStopSignal() when it is over.
//
// A signal that the command was started with ignored (`cmd &` in a script) stays ignored.

namespace quv {
class BatchProgress;
}

namespace quvcli {

// Once, before anything else that may take time.
void InstallStopSignals();

// The first stop signal noted in a StopScope; 0 when none was.
int PendingStopSignal();

class StopScope {
 public:
  // `cancelOnStop`, when given, is cancelled by a stop signal noted while the scope is open
  // (and at once, should one have been noted before).
  explicit StopScope(quv::BatchProgress* cancelOnStop = nullptr);
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;
  ~StopScope();

 private:
  quv::BatchProgress* previous_;
};

// While one is open on any thread, a stop signal ends the command at once, as outside a
// run: lines are being written, and a write to a pipe that nobody reads may wait for ever.
class WritingScope {
 public:
  WritingScope();
  WritingScope(const WritingScope&) = delete;
  WritingScope& operator=(const WritingScope&) = delete;
  ~WritingScope();
};

}  // namespace quvcli
