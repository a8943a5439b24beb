// The engine's single entry point. Every service is a command word passed to interface1;
// results are texts written into the caller's buffers or numbers returned by the call.

#include <cstdint>
#include <cstring>

#include "batch/batch_run.h"
#include "algorithms/checksum32.h"
#include "algorithms/chosen_paths.h"
#include "algorithms/compiler.h"
#include "debug_texts.h"
#include "single_file/job.h"
#include "algorithms/md5.h"
#include "module_path.h"
#include "algorithms/sha1.h"
#include "algorithms/sha256.h"

namespace quvsum {
namespace {

using Command = std::int32_t (*)(void* text1, void* text2, std::int32_t number);

// Adapts a file algorithm to the command signature: number is ignored and 1 is returned whatever
// the run gives.
template <Algorithm A>
std::int32_t FileCommand(void* text1, void* text2, std::int32_t) {
  RunFileCommand(A, text1, text2);
  return 1;
}

// Passes all three arguments to the string operation unchanged and returns 1.
template <void (*Operation)(const void*, void*, std::int32_t)>
std::int32_t StringCommand(void* text1, void* text2, std::int32_t number) {
  Operation(text1, text2, number);
  return 1;
}

// One command: its exact word and the function that serves it.
struct CommandRow {
  const char* word;
  Command run;
};

// clang-format off
constexpr CommandRow kCommands[] = {
    {"adler32file",    FileCommand<Algorithm::kAdler32>},
    {"crc32file",      FileCommand<Algorithm::kCrc32>},
    {"sha256file",     FileCommand<Algorithm::kSha256>},
    {"sha1file",       FileCommand<Algorithm::kSha1>},
    {"md5file",        FileCommand<Algorithm::kMd5>},
    {"quv32file",      FileCommand<Algorithm::kQuv32>},
    {"md532file",      FileCommand<Algorithm::kMd5_32>},
    {"crc32string",    StringCommand<Crc32String>},
    {"adler32string",  StringCommand<Adler32String>},
    {"quv32string",    StringCommand<Quv32String>},
    {"sha256string",   StringCommand<Sha256String>},
    {"sha1string",     StringCommand<Sha1String>},
    {"md532string",    StringCommand<Md532String>},
    {"md5string",      StringCommand<Md5String>},
    {"getnamea",       [](void* t1, void*, std::int32_t) { GetModuleName(t1); return 1; }},
    {"newexecute",     [](void* t1, void* t2, std::int32_t n) { return NewExecute(t1, t2, n); }},
    {"getreturnvalue", [](void*, void*, std::int32_t) { return GetReturnValue(); }},
    {"getstatus",      [](void*, void*, std::int32_t) { return GetStatus(); }},
    {"getsum",         [](void* t1, void*, std::int32_t) { GetSum(t1); return 0; }},
    {"getprogress",    [](void*, void*, std::int32_t) { return GetProgress(); }},
    {"pause",          [](void*, void*, std::int32_t) { PauseJob(); return 0; }},
    {"resume",         [](void*, void*, std::int32_t) { ResumeJob(); return 0; }},
    {"cancel",         [](void*, void*, std::int32_t) { CancelJob(); return 0; }},
    {"batchrun",       [](void* t1, void*, std::int32_t) { return BatchRun(t1); }},
};
// clang-format on

__attribute__((constructor)) void OnLibraryLoad() {
  // The environment is read first so that the attach text and the path report below see their
  // flags.
  ReadDebugSetting();
  DebugText(kProcessAttachText);
  ChoosePathsAndReport();
}

__attribute__((destructor)) void OnLibraryUnload() {
  // Any job is stopped before the detach text is written.
  StopJob();
  DebugText(kProcessDetachText);
}

}  // namespace
}  // namespace quvsum

// Matches `command` exactly and case-sensitively against the command words, in order; an
// unknown word changes nothing, writes nothing and returns 0.
QUV_EXPORT std::int32_t interface1(const char* command, void* text1, void* text2,
                                   std::int32_t number) {
  // A null command is treated like an unknown word.
  if (command == nullptr) return 0;
  // A linear scan of the 24 rows; each word occurs once, so the first match is the only one.
  for (const auto& row : quvsum::kCommands) {
    // The row's number is returned unchanged: 1 for the file and string commands and getnamea, 0
    // for getsum, pause, resume and cancel, and the job or batch function's own result for the
    // rest.
    if (std::strcmp(command, row.word) == 0) return row.run(text1, text2, number);
  }
  return 0;
}
