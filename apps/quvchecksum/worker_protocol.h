#pragma once
// What the quvchecksum command and its worker processes (quvchecksum -j) say to each other
// over two pipes: tasks one way, results the other. Every message is a frame: its length in
// four bytes (host order: both ends are the same program), then that many bytes.
//
//   task:      id, flags, algorithm set, NAME
//   result:    id, kind, size, message, then one digest per algorithm of the set (empty for
//              those not computed)
//   progress:  id, 0xFF (in the place of a result's kind), bytes of the file read so far
//
// A worker asked for progress sends a task's progress frames, each whole, between the frames
// of its results, while it reads the file (about ten a second); the task's result follows
// them. The command adds them into its bar.
//
// A result's message is what the worker wrote on its standard error while it computed the
// task: the command prints it in its place among the lines, so that the messages of -j N
// come in the same order as those of -j 1.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quvcli {

// One bit per algorithm, by its index in Algorithms().
using AlgorithmSet = std::uint8_t;

struct WorkerTask {
  std::uint32_t id = 0;
  bool ignoreMissing = false;  // a missing file gets kMissing, without a message
  AlgorithmSet algorithms = 0;
  std::string name;
  bool progress = false;  // send progress frames while a long file is read
};

// Bytes read so far of the file of the task `id`: the same read for every algorithm of the
// task.
struct WorkerProgress {
  std::uint32_t id = 0;
  std::uint64_t bytesDone = 0;
};

enum class ResultKind : std::uint8_t {
  kDone,         // digests up to the first algorithm that failed (see `failure`)
  kLocal,        // a FIFO: the command reads it itself, once
  kMissing,      // no such file, with ignoreMissing
  kEngineUnavailable,  // message: the control's text
  kComponentError,     // message: its description, number: its number
};

// Why a file has no digest.
enum class FailureKind : std::uint8_t {
  kNone,
  kUnreadable,  // could not be opened or read
  kChanged,     // changed while it was read
};

struct WorkerResult {
  std::uint32_t id = 0;
  ResultKind kind = ResultKind::kDone;
  FailureKind failure = FailureKind::kNone;
  std::int32_t number = 0;
  std::uint64_t size = 0;  // bytes of the file, for the progress bar
  // Device, inode, modification and change time (ns) of a regular file as it was opened:
  // units of one file read apart must have read the same file.
  std::array<std::int64_t, 4> identity{};
  std::string message;
  std::array<std::string, 7> digests;  // by index in Algorithms(); empty when not computed
};

// Appends the frame of `task` / `result` to `out`.
void EncodeTask(const WorkerTask& task, std::string& out);
void EncodeResult(const WorkerResult& result, std::string& out);
void EncodeProgress(const WorkerProgress& progress, std::string& out);

// The payload of the first whole frame at the start of `buffer`, and the bytes it took with
// its length; nothing while the frame is not complete.
struct Frame {
  std::string_view payload;
  std::size_t consumed;
};
std::optional<Frame> NextFrame(std::string_view buffer);

// Nothing when the payload is not a well-formed message.
std::optional<WorkerTask> DecodeTask(std::string_view payload);
std::optional<WorkerResult> DecodeResult(std::string_view payload);
// Nothing when the payload is not a progress frame (a result, say).
std::optional<WorkerProgress> DecodeProgress(std::string_view payload);

}  // namespace quvcli
