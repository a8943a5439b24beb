/*
 * Encodes and decodes the frames that pass between the command and its workers. Each Encode
 * function opens a FrameWriter, which reserves the four-byte length and fills it in when the
 * function returns, then appends the fields with Put and PutText as raw bytes in host order.
 * NextFrame cuts one whole frame off the front of a buffer. The decoders read the same fields back
 * through a Reader, which fails on short input, and they reject trailing bytes and out-of-range
 * flags, kinds or algorithm sets.
 */
#include "worker_protocol.h"

#include <cstring>

namespace quvcli {
namespace {

// A frame never comes near this: a name is at most PATH_MAX bytes, a message a few lines.
constexpr std::uint32_t kMostFrameBytes = 16u << 20;
// Task flags.
constexpr std::uint8_t kIgnoreMissing = 1;
constexpr std::uint8_t kProgress = 2;
// In the place of a result's kind: no ResultKind comes near it.
constexpr std::uint8_t kProgressFrame = 0xFF;

// Copies the value's bytes as they lie in memory, with no byte-order change, so both ends must
// share one layout.
template <typename T>
void Put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// The length goes first, as four bytes, so GetText knows where the text ends. A name "ab" takes 4
// + 2 = 6 bytes.
void PutText(std::string& out, std::string_view text) {
  Put(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  template <typename T>
  bool Get(T& value) {
    // On a short buffer the value and the view are left untouched.
    if (bytes_.size() < sizeof(T)) return false;
    std::memcpy(&value, bytes_.data(), sizeof(T));
    bytes_.remove_prefix(sizeof(T));
    return true;
  }

  bool GetText(std::string& text) {
    std::uint32_t size = 0;
    // The size is consumed even when the text then proves too short, so the Reader cannot be
    // retried after a failure. Every decoder gives up on the first false.
    if (!Get(size) || bytes_.size() < size) return false;
    text.assign(bytes_.substr(0, size));
    bytes_.remove_prefix(size);
    return true;
  }

  bool AtEnd() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

// Reserves the length of a frame, and fills it in once the payload is there.
class FrameWriter {
 public:
  explicit FrameWriter(std::string& out) : out_(out), start_(out.size()) {
    Put(out_, std::uint32_t{0});
  }
  // The length is measured at destruction, so every field must be appended while the writer lives.
  // A task named "ab" gives 4 + 1 + 1 + 6 = 12, the value written here.
  ~FrameWriter() {
    const auto size = static_cast<std::uint32_t>(out_.size() - start_ - sizeof(std::uint32_t));
    std::memcpy(out_.data() + start_, &size, sizeof(size));
  }
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

 private:
  std::string& out_;
  std::size_t start_;
};

}  // namespace

void EncodeTask(const WorkerTask& task, std::string& out) {
  FrameWriter frame(out);
  Put(out, task.id);
  Put(out, static_cast<std::uint8_t>((task.ignoreMissing ? kIgnoreMissing : 0) |
                                     (task.progress ? kProgress : 0)));
  Put(out, task.algorithms);
  PutText(out, task.name);
}

void EncodeResult(const WorkerResult& result, std::string& out) {
  FrameWriter frame(out);
  Put(out, result.id);
  Put(out, static_cast<std::uint8_t>(result.kind));
  Put(out, static_cast<std::uint8_t>(result.failure));
  Put(out, result.number);
  Put(out, result.size);
  for (const std::int64_t part : result.identity) Put(out, part);
  PutText(out, result.message);
  for (const std::string& digest : result.digests) PutText(out, digest);
}

void EncodeProgress(const WorkerProgress& progress, std::string& out) {
  FrameWriter frame(out);
  Put(out, progress.id);
  Put(out, kProgressFrame);
  Put(out, progress.bytesDone);
}

std::optional<Frame> NextFrame(std::string_view buffer) {
  std::uint32_t size = 0;
  if (buffer.size() < sizeof(size)) return std::nullopt;
  std::memcpy(&size, buffer.data(), sizeof(size));
  // Consumed 0 tells the caller that the buffer is broken rather than still incomplete. RunWorker
  // exits when it sees this.
  if (size > kMostFrameBytes) return Frame{{}, 0};  // never well-formed: the caller gives up
  // This subtraction cannot wrap, since at least four bytes were checked above.
  if (buffer.size() - sizeof(size) < size) return std::nullopt;
  return Frame{buffer.substr(sizeof(size), size), sizeof(size) + size};
}

std::optional<WorkerTask> DecodeTask(std::string_view payload) {
  Reader reader(payload);
  WorkerTask task;
  std::uint8_t flags = 0;
  if (!reader.Get(task.id) || !reader.Get(flags) || !reader.Get(task.algorithms) ||
      !reader.GetText(task.name) || !reader.AtEnd() ||
      (flags & ~(kIgnoreMissing | kProgress)) != 0 || task.algorithms >= (1u << 7)) {
    return std::nullopt;
  }
  task.ignoreMissing = (flags & kIgnoreMissing) != 0;
  task.progress = (flags & kProgress) != 0;
  return task;
}

std::optional<WorkerResult> DecodeResult(std::string_view payload) {
  Reader reader(payload);
  WorkerResult result;
  std::uint8_t kind = 0, failure = 0;
  if (!reader.Get(result.id) || !reader.Get(kind) || !reader.Get(failure) ||
      !reader.Get(result.number) || !reader.Get(result.size)) {
    return std::nullopt;
  }
  for (std::int64_t& part : result.identity) {
    if (!reader.Get(part)) return std::nullopt;
  }
  if (!reader.GetText(result.message)) return std::nullopt;
  for (std::string& digest : result.digests) {
    if (!reader.GetText(digest)) return std::nullopt;
  }
  // The kind is checked only after the whole payload is read. A progress frame fails here, both on
  // length and on its kind byte 0xFF.
  if (!reader.AtEnd() || kind > static_cast<std::uint8_t>(ResultKind::kComponentError) ||
      failure > static_cast<std::uint8_t>(FailureKind::kChanged)) {
    return std::nullopt;
  }
  result.kind = static_cast<ResultKind>(kind);
  result.failure = static_cast<FailureKind>(failure);
  return result;
}

std::optional<WorkerProgress> DecodeProgress(std::string_view payload) {
  Reader reader(payload);
  WorkerProgress progress;
  std::uint8_t kind = 0;
  // A result payload fails here on its kind byte, unless that byte happens to be 0xFF.
  if (!reader.Get(progress.id) || !reader.Get(kind) || kind != kProgressFrame ||
      !reader.Get(progress.bytesDone) || !reader.AtEnd()) {
    return std::nullopt;
  }
  return progress;
}

}  // namespace quvcli
