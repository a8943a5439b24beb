#pragma once
// The other side of WorkerPool: a worker process of quvchecksum -j. It reads tasks on
// descriptor 3 and writes results on descriptor 4 until the command closes its end, with a
// ChecksumHost of its own that draws no bar. What the host and the control write on standard
// error while a task runs goes into the task's result, for the command to print in order.

namespace quvcli {

// argv: the program, kWorkerArgument, the command's process id. Returns the exit status.
int RunWorker(int argc, char** argv);

}  // namespace quvcli
