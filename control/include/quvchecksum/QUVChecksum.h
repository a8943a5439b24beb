#pragma once
// QUVChecksum: checksums of texts and files for a host program. Seven algorithms: Adler-32,
// CRC-32, MD5, MD5_32 (the first eight digits of MD5), SHA-1, SHA-256 and QUV32; every result
// is lower-case hexadecimal text (8 digits for the 32-bit sums, 32 for MD5, 40 for SHA-1, 64
// for SHA-256).
//
// Threads: create the control on the host thread that will use it, and call it, connect and
// disconnect its sinks and destroy it on that thread only. Its methods, its events and its
// 100 ms polling timer all run on that thread; the timer is a GLib timeout on the
// thread-default GMainContext of that thread when the control was created (the global default
// context when none is pushed), so the host must run that context (a GTK main loop, a
// GMainLoop, or a Qt loop with the GLib event dispatcher). Controls on different threads may
// run side by side; they share the process's one engine and its one background job.
//
// Events are raised synchronously, on the control's thread, from inside the method or the
// tick that raises them: they have reached every sink before that call returns. A handler may
// call the control again, and may destroy it.
//
// Errors (numbers by name in ErrorNumbers.h): what the control detects itself (an empty path,
// an unreadable file, a job already running, ...) comes through the ErrorCode event, and the
// method returns its empty result. Only a failure to deploy the engine throws:
// quv::ComponentError kFolderError (70) or kUnexpectedError (5001); no event is raised then.
// Every method that needs the engine deploys it on first use, so each of them may throw; the
// methods marked "throws nothing" never do. (An engine copy that is written and checked but
// that the system refuses to load, in a noexec folder say, shows the message box "error
// loading the dll" instead, and the methods then return what an engine that did nothing
// leaves: 300 blanks.)
//
// Dispatch numbers: each method's number is in its comment; they are those of the installed
// interface description (share/quvchecksum/QUVChecksum.idl), of MethodNumberOf, and of the C
// interface's QUVCHECKSUM_DISPID_... constants.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "quvchecksum/ComponentError.h"
#include "quvchecksum/ErrorNumbers.h"
#include "quvchecksum/Export.h"
#include "quvchecksum/FileChecksums.h"
#include "quvchecksum/InterfaceDescription.h"
#include "quvchecksum/MessageBox.h"
#include "quvchecksum/Variant.h"

namespace quv {

// The event interface: derive from it, override the events the host wants (the others do
// nothing) and connect it with QUVChecksum::Advise. Arguments come by reference: a handler
// may change them, and the control reads back only Progress's value (below).
class QUVCHECKSUM_API QUVChecksumEvents {
 public:
  virtual ~QUVChecksumEvents();
  // Event 1. The end of a background job (NewCheckSumFile): the checksum, or the empty text
  // after a job that was refused or ended without a checksum (an ErrorCode event came first).
  // Raised by NewCheckSumFile itself when it refuses a job for errors 3, 5 and 7, else by the
  // tick that sees the job's end, after its Progress 100.
  virtual void Finished(std::string& CheckSumString);
  // Event 2. A background job's percentage, 0 to 100: 0 when NewCheckSumFile passes its busy
  // check, then from the ticks whenever the engine's value differs from the last one raised,
  // and 100 at the job's end (so 100 may come twice). The control keeps the value as the
  // handlers left it, and raises the next value only when the engine's differs from that.
  virtual void Progress(std::int32_t& Value);
  // Event 3. An error the control detected (numbers in ErrorNumbers.h: 3, 5, 7, 8 or 9), with
  // its fixed description. What a handler writes into the arguments is dropped.
  virtual void ErrorCode(std::int32_t& ErrorNumber, std::string& ErrorDescription);
};

// Events by number, for hosts that bind by number: 1 Finished (text), 2 Progress (integer),
// 3 ErrorCode (integer, text), raised when and as QUVChecksumEvents tells. Changes to `args`
// count as changes to the event's arguments.
class QUVCHECKSUM_API QUVChecksumDispatchEvents {
 public:
  virtual ~QUVChecksumDispatchEvents();
  virtual void Invoke(std::int32_t dispatchNumber, std::vector<Variant>& args) = 0;
};

// A call by number that does not fit: no such member, or wrong arguments.
class QUVCHECKSUM_API DispatchError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
  ~DispatchError() override;
};

// The control. Not copyable; one per host object that needs it, on one thread (above).
class QUVCHECKSUM_API QUVChecksum {
 public:
  // Creates the control on the calling thread and binds its timer to that thread's default
  // GMainContext. The engine is neither written out nor loaded until a method needs it.
  // Throws nothing but std::bad_alloc.
  QUVChecksum();
  QUVChecksum(const QUVChecksum&) = delete;
  QUVChecksum& operator=(const QUVChecksum&) = delete;
  // Cancels a running job of the engine (whichever control started it, once this control has
  // loaded the engine), waits for it to end, asking every 2 ms, and releases the engine. No
  // event is raised. On the control's thread; allowed from inside one of its own events: no
  // event follows, and the method or tick that raised it returns at once. Throws nothing.
  virtual ~QUVChecksum();

  // The methods, in the slot order of the default interface, with their dispatch numbers.

  // 0x60030003. Shows the Splash screen, then the About dialog, both modal, and returns when
  // both have closed. Returns at once without a display, or while the screens are open
  // already. The screens are a package of their own (quvchecksum-about on Debian): without
  // it, About shows the message box (MessageBox.h) "The About screens are not installed:
  // install the package quvchecksum-about", display or not. Does not use the engine; raises
  // no event; throws nothing.
  virtual void About();

  // The string methods: the checksum of the first Length bytes of TheString, while the
  // caller waits.
  //   0x60030004 CRC32String     0x60030005 QUV32String    0x60030006 MD5_32String
  //   0x60030007 MD5String       0x60030008 SHA1String     0x60030009 SHA256String
  //   0x6003000A Adler32String
  // TheString is bytes (UTF-8 where characters matter), NULs inside it included. The Length
  // rule: the engine is handed the text followed by one NUL, and reads Length bytes of that,
  // so the control limits Length to the byte length of the text plus one:
  //   Length = TheString.size()        the text's checksum (the usual call)
  //   Length < TheString.size()        the checksum of its first Length bytes
  //   Length = TheString.size() + 1    the text and its NUL (as hosts that count the
  //                                     terminator expect); any greater Length is cut to this
  //   Length <= 0                      nothing: the checksum of the empty input
  // Never looks at the background job, never raises an event. Throws ComponentError 70 or
  // 5001 when the engine cannot be deployed.
  virtual std::string CRC32String(const std::string& TheString, std::int32_t Length);
  virtual std::string QUV32String(const std::string& TheString, std::int32_t Length);
  virtual std::string MD5_32String(const std::string& TheString, std::int32_t Length);
  virtual std::string MD5String(const std::string& TheString, std::int32_t Length);
  virtual std::string SHA1String(const std::string& TheString, std::int32_t Length);
  virtual std::string SHA256String(const std::string& TheString, std::int32_t Length);
  virtual std::string Adler32String(const std::string& TheString, std::int32_t Length);

  // The file methods: the checksum of the file at InputFile (a path; relative to the
  // process's working folder), read to its end while the caller waits.
  //   0x6003000B CRC32File       0x6003000C MD5File        0x6003000D SHA1File
  //   0x6003000E SHA256File      0x6003000F MD5_32file     0x60030010 QUV32file
  //   0x60030011 Adler32file
  // Checked in this order, each failure an ErrorCode event and the empty text returned:
  //   8 kAlreadyExecuting  the engine runs a background job (any control's in the process)
  //   3 kInputFileEmpty    InputFile is the empty text
  //   5 kInputFileInvalid  the file cannot be opened and read: missing, a folder, no
  //                        permission, a path with a NUL in it or longer than PATH_MAX
  // No other event. A file that passes the checks but that the engine then cannot open or
  // read to its end (removed in between, a read error part way) gives 300 blanks, never a
  // checksum of part of it: a checksum is always the algorithm's number of hex digits.
  // Throws ComponentError 70 or 5001 when the engine cannot be deployed (before any check).
  virtual std::string CRC32File(const std::string& InputFile);
  virtual std::string MD5File(const std::string& InputFile);
  virtual std::string SHA1File(const std::string& InputFile);
  virtual std::string SHA256File(const std::string& InputFile);
  virtual std::string MD5_32file(const std::string& InputFile);
  virtual std::string QUV32file(const std::string& InputFile);
  virtual std::string Adler32file(const std::string& InputFile);

  // 0x60030013. The component's title, "QUV Checksum 2.7.0". Does not use the engine; raises
  // no event; throws nothing but std::bad_alloc.
  virtual std::string ControlName();

  // 0x60030015. Starts the background job: the checksum of the file InputFile with the
  // algorithm CheckSelection (adler32, crc32, sha-256, sha-1, md5, md5_32 or quv32, in any
  // case), and returns at once. Events, in order:
  //   ErrorCode 8 alone, and no job: the engine runs a background job, or another control's
  //     ended job is still to be reported by that control's next tick
  //   Progress 0, then one of:
  //     ErrorCode 3 (empty InputFile), 5 (the file cannot be opened and read), 7
  //       (kInvalidSelection: CheckSelection names no algorithm) or 8 (a control on another
  //       thread started a job meanwhile, or a file method runs on another thread: a start
  //       never waits for it), then Finished with the empty text; no job
  //     nothing more: the job runs, and the control polls it every 100 ms on its
  //       GMainContext. The ticks raise Progress as the percentage changes, and at the end
  //       either Progress 100 and Finished with the checksum, or ErrorCode 9 (kUserAbort:
  //       cancelled, or the file could not be read to the end), Progress 100 and Finished
  //       with the empty text.
  // The checks run in that order (an empty InputFile with a bad selection is 3). Throws
  // ComponentError 70 or 5001 when the engine cannot be deployed, before any event.
  virtual void NewCheckSumFile(const std::string& CheckSelection, const std::string& InputFile);

  // 0x60030016 PauseExecution, 0x60030017 ResumeExecution, 0x60030018 CancelExecution: ask
  // the engine to pause, resume or cancel its background job, whichever control started it,
  // and return at once. A cancelled job's end comes from its control's next tick as
  // ErrorCode 9, Progress 100 and an empty Finished (a cancel that comes after the job's last
  // block has no effect: the job ends with its checksum). A paused job can be cancelled.
  // Nothing is sent before this control has loaded the engine, and a request while no job
  // runs has no effect on a later one. Raise no event themselves; throw nothing.
  virtual void PauseExecution();
  virtual void ResumeExecution();
  virtual void CancelExecution();

  // Checksums of many files at once, not a method of the dispatch interface: each of `paths`
  // is opened, read and digested once by the engine with every algorithm of `algorithms`
  // (bits of quv::algorithms), and its FileChecksums comes back in the same place of the
  // result. Files are judged by the descriptor that is read: a folder fails with EISDIR, a
  // FIFO, device or socket is left unread (kNotRegular; with options.handOverStreams, opened
  // and handed over in FileChecksums::fd), a file whose size says 0 (a /proc
  // file) is read until a read gives nothing, a read error fails the file, and a file that
  // changes while it is read is kChanged. Raises no event. Runs on the control's thread
  // while the caller waits, beside a background job if one runs (it shares nothing with it);
  // batches of the process run one at a time (a batch that waits for another sees its
  // cancel within 50 ms). Throws std::invalid_argument when
  // `algorithms` names none of the seven or bits beyond them, ComponentError 70 or 5001 when
  // the engine cannot be deployed. When the engine could not be loaded (its message box has
  // been shown), every file is kNotRun.
  std::vector<FileChecksums> ChecksumFiles(const std::vector<std::string>& paths,
                                           std::uint32_t algorithms,
                                           const BatchOptions& options = {});
  // The same for files that may each be a descriptor and have algorithms of their own
  // (FileToChecksum); `algorithms` serves those that have none. `run` may read streams in
  // the call and hand each file over as it ends (RunOptions).
  std::vector<FileChecksums> ChecksumFiles(const std::vector<FileToChecksum>& files,
                                           std::uint32_t algorithms, const BatchOptions& options,
                                           const RunOptions& run);

  // The checksums of what the open descriptor `fd` gives, read once from where it stands to
  // its end: a pipe, socket, terminal or FIFO as it comes (nothing of it is copied or kept
  // beyond a few MiB in memory), or a file. Several algorithms share the reading and are
  // computed side by side on threads of their own. The descriptor stays open and is left at
  // the end of what was read. kDone with the digests; kFailed with the errno of a read that
  // failed (no digest of a part), at once with EBADF for a descriptor that can never be read
  // (open for writing only, or O_PATH); kNotRun when `progress` was cancelled (the wait for a
  // silent writer ends within 50 ms of the cancel). `options.largeFrom` is not used. Same
  // thread, errors and exceptions as ChecksumFiles.
  FileChecksums ChecksumStream(int fd, std::uint32_t algorithms,
                               const BatchOptions& options = {});

  // Connects a sink; sinks are called in the order they were connected. Returns the cookie
  // that disconnects it with Unadvise, also from inside a handler (the sink then gets no
  // further event, not even one under way). The sink must outlive its connection.
  std::uint32_t Advise(QUVChecksumEvents& sink);
  std::uint32_t Advise(QUVChecksumDispatchEvents& sink);
  void Unadvise(std::uint32_t cookie);

  // Calls the method with dispatch number `dispatchNumber` with `args` in the order of its
  // parameters (text: Variant holding a std::string; Length: std::int32_t), and returns its
  // result (the empty Variant for the methods without one). Throws DispatchError for an
  // unknown number or arguments that do not fit, ComponentError as the method does.
  Variant Invoke(std::int32_t dispatchNumber, std::vector<Variant>& args);

  // The designer asks for a size in twips; the control always ends at 750 x 750.
  static constexpr std::int32_t kExtentTwips = 750;
  void SetExtent(std::int32_t& widthTwips, std::int32_t& heightTwips);

  struct State;  // the control's own state, behind this class's stable layout

 private:
  friend struct ControlAccess;
  State* state_;  // owned; may outlive the control while one of its events is raised
};

}  // namespace quv
