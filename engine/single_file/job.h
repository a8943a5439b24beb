#pragma once
// The command side of the background job and of the file commands, over JobState.

#include <cstdint>

#include "file_run.h"

namespace quvsum {

// "newexecute": starts a job over the file `path` with `initialText` as its result text
// until the run replaces it. Returns 0 when started, 1 when `selector` is not 1 to 7.
std::int32_t NewExecute(const void* path, const void* initialText, std::int32_t selector);

// A file command: the checksum of `path` into `output` on the caller's thread.
void RunFileCommand(Algorithm algorithm, const void* path, void* output);

std::int32_t GetStatus();
std::int32_t GetReturnValue();
std::int32_t GetProgress();
void GetSum(void* output);
void PauseJob();
void ResumeJob();
void CancelJob();

// Cancels a running job and waits for its worker to end, so that no engine code is left
// running; used when the library is unloaded.
void StopJob();

}  // namespace quvsum
