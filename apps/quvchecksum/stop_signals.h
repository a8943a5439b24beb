#pragma once
// SIGINT, SIGTERM and SIGHUP end the quvchecksum command with status 128 + the signal.
//
// Most of the time they end it at once, from the handler: nothing is half-written, and no
// line is written for a file whose checksum was not finished. Some phases cannot simply
// vanish: a background job of the control, which must be cancelled and waited for before
// the engine is released, a run of the engine's batch or stream reader, and the copy of
// standard input with its line on the terminal. While a StopScope is open the signal is only
// noted (and the scope's BatchProgress, if it has one, is cancelled from the handler itself,
// so that no thread is needed to watch for it); the phase sees it through
// PendingStopSignal() and through StopSignalFd(), which becomes readable, and winds down on
// its own. Callers look at PendingStopSignal() again when the phase is over.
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

// Readable once a stop signal has been noted; never read it empty, only poll it.
int StopSignalFd();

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

}  // namespace quvcli
