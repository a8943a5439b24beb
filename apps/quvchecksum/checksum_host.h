#pragma once
// The quvchecksum command's host of the QUVChecksum control: one control on the main thread,
// driven through its public interface as any host drives it.
//
// A file is computed in one of two ways. With a progress bar (standard error is a terminal),
// a file of kBackgroundMinimum bytes or more runs as the control's background job: a
// GMainLoop on the default main context delivers the control's ticks, Progress events draw
// the bar, and a stop signal (stop_signals.h) asks the control to cancel; the file then
// ends, once the job has reported its end, with ErrorCode 9. Everything else uses the
// control's synchronous file methods.
//
// Every failure of one file is reported here, as one line on standard error naming the file,
// with the control's description and the system's reason; callers learn that there is no
// digest, and from LastFailure() of which kind the failure was (--check words its line by
// it). A failure of the control as a whole is thrown instead (EngineUnavailable,
// quv::ComponentError): every later file would only fail the same way.
//
// A file that changed while it was read (PreparedInput::Changed) has no digest either:
// "NAME: file changed as we read it". Each FileChecksum of an input compares the file with
// its state when it was prepared, so the last algorithm's check covers all the reads of it.

#include <glib.h>
#include <quvchecksum/QUVChecksum.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "algorithm_table.h"
#include "input_source.h"
#include "progress_bar.h"

namespace quvcli {

// The control could not load its engine; `reason` is the text of its message box and why,
// `folder` the engine folder tried last by the process where it failed.
struct EngineUnavailable {
  std::string reason;
  std::string folder;
};

// Why the last FileChecksum (or Prepare) gave no digest.
enum class FileFailure {
  kNone,
  kUnreadable,  // could not be opened or read, or was no file: the message says why
  kChanged,     // read to its end, but changed meanwhile
};

class ChecksumHost : private quv::QUVChecksumEvents {
 public:
  static constexpr std::uint64_t kBackgroundMinimum = 16u << 20;

  // Takes over the control's message boxes for its lifetime: while a checksum runs, a box
  // can only mean that the engine could not be loaded.
  explicit ChecksumHost(bool progressBar);
  ChecksumHost(const ChecksumHost&) = delete;
  ChecksumHost& operator=(const ChecksumHost&) = delete;
  ~ChecksumHost() override;

  // What the control is to open for FILE `name` ("-" is standard input), read once however
  // many algorithms follow. Nothing after the message, or after a stop signal.
  std::optional<PreparedInput> Prepare(const std::string& name, const std::string& label);

  // The digest of `input`, which FILE `name` stands for, or nothing after the message.
  // `label` is what the progress bar shows.
  std::optional<std::string> FileChecksum(const Algorithm& algorithm, const PreparedInput& input,
                                          const std::string& name, const std::string& label);
  std::string TextChecksum(const Algorithm& algorithm, const std::string& text);

  // The digests of the algorithms of `algorithms` (bits by index in Algorithms()) for each
  // of `names`, read once each by the engine in one batch, regular files of `largeFrom`
  // bytes or more left unread (0: none), on up to `threads` threads. Nothing is written for
  // a file here: a caller hands every file that is not kDone or kChanged to Prepare and
  // FileChecksum, which say why it failed as they always do. With `handOverStreams` a FIFO
  // may come back opened (kNotRegular with its `fd`), for StreamChecksums; the caller closes
  // every such descriptor.
  std::vector<quv::FileChecksums> ChecksumFiles(const std::vector<std::string>& names,
                                                std::uint32_t algorithms,
                                                std::uint64_t largeFrom, unsigned threads = 1,
                                                bool handOverStreams = false);
  // "quvchecksum: NAME: file changed as we read it", and LastFailure() kChanged.
  void ReportChanged(const std::string& name);

  // The digests of `algorithms` (bits by index in Algorithms()) of what `fd` gives, read
  // once as it comes, for FILE `name`; nothing after a message naming it (a read error), or
  // after a stop signal, which ends the read within 50 ms. A line on the terminal shows the
  // bytes read and the speed when a bar may be shown and the stream is long.
  std::optional<quv::FileChecksums> StreamChecksums(int fd, std::uint32_t algorithms,
                                                    const std::string& name,
                                                    const std::string& label);

  // Of the last Prepare or FileChecksum that gave nothing; kNone after one that succeeded.
  FileFailure LastFailure() const { return lastFailure_; }

  // Standard error is a terminal and may show bars.
  bool HasProgressBar() const { return progressBar_; }

  // For a host whose bar is drawn by another process (a worker's command): while `report` is
  // set, a file of kBackgroundMinimum bytes or more runs as the control's background job,
  // without a bar here, and `report` gets the bytes done at each of its Progress events.
  void SetJobProgress(std::function<void(std::uint64_t bytesDone)> report) {
    jobProgress_ = std::move(report);
  }

  // A signal asked the command to stop; 0 when none did.
  int StopSignal() const;

 private:
  struct Job {
    bool running = false;
    bool finished = false;
    std::int32_t errorNumber = 0;
    std::string errorDescription;
    std::string sum;
    std::uint64_t size = 0;  // of the file, for the bytes done of a percentage
  };

  std::optional<std::string> RunJob(const Algorithm& algorithm, const PreparedInput& input,
                                    const std::string& name, const std::string& label);
  std::optional<std::string> RunSynchronously(const Algorithm& algorithm,
                                              const PreparedInput& input, const std::string& name);
  // The digest when `result` is one of `algorithm`'s, else the message for `name`.
  std::optional<std::string> Accept(const Algorithm& algorithm, const PreparedInput& input,
                                    const std::string& name, const std::string& result);
  void ReportFailure(const PreparedInput& input, const std::string& name, std::int32_t number,
                     const std::string& description);
  // Throws EngineUnavailable when the control showed a message box.
  void ThrowIfEngineUnavailable();

  void Finished(std::string& CheckSumString) override;
  void Progress(std::int32_t& Value) override;
  void ErrorCode(std::int32_t& ErrorNumber, std::string& ErrorDescription) override;
  static gboolean OnStopSignal(gint fd, GIOCondition condition, gpointer self);

  bool progressBar_;
  quv::QUVChecksum control_;
  GMainLoop* loop_;
  std::vector<std::string> messages_;
  quv::MessageBoxHandler previousMessageBox_;
  bool cancelled_ = false;
  FileFailure lastFailure_ = FileFailure::kNone;
  Job job_;
  std::unique_ptr<TerminalProgress> bar_;
  std::function<void(std::uint64_t)> jobProgress_;
};

}  // namespace quvcli
