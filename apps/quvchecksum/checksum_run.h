#pragma once
// The files of one quvchecksum command, computed by the engine's batch run and handed back in
// the order they were added, each as soon as it and every file before it are done.
//
// Files are gathered into runs (RunFiles), each one call of the engine: every file
// opened and read once with all its algorithms (its own set: the lines of a sum file may ask
// different ones), small files in rounds across hashing lanes on up to `jobs` threads, large
// ones on threads of their own with their reads ahead of their digests, then standard input
// and FIFOs, in their order. As the engine finishes a file, the lines of every file that is
// now next in order are written, on whichever thread finished it, under one lock.
//
// Output that goes to a pipe or a file is flushed a tenth of a second after lines were
// written and when the run ends, so that lines flow while a large file is read without a
// write per line; on a terminal each file's lines are flushed at once.
//
// With a progress bar (standard error a terminal), one line of it is redrawn four times a
// second: the bar of the first large file or stream being read, naming the algorithms it
// computes, else, for a run of many files, the run's bar (files done, bytes read, speed).
//
// A stop signal cancels the run within a piece of its reads; no line is written after it.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "algorithm_table.h"
#include "checksum_host.h"

namespace quvcli {

// Why a file gave no digest.
enum class FileFailure {
  kNone,
  kUnreadable,  // could not be opened or read, or was no file: the message says why
  kChanged,     // read to its end, but changed meanwhile
};

struct FileItem {
  std::string name;
  std::vector<const Algorithm*> algorithms;  // in the order their lines come
  bool ignoreMissing = false;  // a missing file is skipped: `emit` is not called
  // Not to be computed: this message is written in the file's place, which then fails (a
  // message alone, in its place among the files, without algorithms).
  std::string failureMessage;
  // Called in order: once per algorithm with its digest, up to and including the first
  // algorithm without one (`failure` says why; its message has been written).
  std::function<void(const Algorithm& algorithm, const std::optional<std::string>& digest,
                     FileFailure failure)>
      emit;
};

class Ticker;

class ChecksumRun {
 public:
  // `out` is flushed before any message.
  ChecksumRun(ChecksumHost& host, int jobs, bool progressBar, std::FILE* out);
  ChecksumRun(const ChecksumRun&) = delete;
  ChecksumRun& operator=(const ChecksumRun&) = delete;
  ~ChecksumRun();

  // Adds a file, computing the files gathered once there are enough. Returns the stop
  // signal that ended the run (nothing more is to be written), else 0. A failure of the
  // control as a whole is thrown (EngineUnavailable, quv::ComponentError).
  int Add(FileItem item);
  // Computes every file added and hands them back; the stop signal, or 0.
  int Finish();

 private:
  int RunGathered();
  // Files gathered for one call: few at first, so that the first lines come soon and the
  // walk of a tree does not run far ahead of what is read; more as the run goes on, since
  // every call costs its setting up.
  std::size_t RunFiles() const;

  ChecksumHost& host_;
  int jobs_;
  bool progressBar_;
  std::FILE* out_;
  std::vector<FileItem> gathered_;
  std::size_t calls_ = 0;  // of the engine, so far
  std::unique_ptr<Ticker> ticker_;  // made at the first call
};

}  // namespace quvcli
