#pragma once
// QUVChecksum: checksums of texts and files for a host program. Seven algorithms: Adler-32,
// CRC-32, MD5, MD5_32, SHA-1, SHA-256 and QUV32; every result is lower-case hexadecimal.
//
// Threads: create the control on the host thread that will use it. Its methods, its events
// and its 100 ms polling timer all run on that thread; the timer is a GLib timeout on the
// thread-default GMainContext of that thread (the global default context when none is
// pushed), so the host must run that context (a GTK main loop, a GMainLoop, or a Qt loop
// with the GLib event dispatcher).
//
// Errors: what the control detects itself (an empty path, an unreadable file, a job already
// running, ...) comes through the ErrorCode event, and the method returns its empty result.
// Only a failure to deploy the engine throws: quv::ComponentError 70 or 5001.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "quvchecksum/ComponentError.h"
#include "quvchecksum/Export.h"
#include "quvchecksum/InterfaceDescription.h"
#include "quvchecksum/MessageBox.h"
#include "quvchecksum/Variant.h"

namespace quv {

// The event interface. Arguments come by reference: a handler may change them, and the
// control reads back only what its documentation says (Progress's value).
class QUVCHECKSUM_API QUVChecksumEvents {
 public:
  virtual ~QUVChecksumEvents();
  virtual void Finished(std::string& CheckSumString);
  virtual void Progress(std::int32_t& Value);
  virtual void ErrorCode(std::int32_t& ErrorNumber, std::string& ErrorDescription);
};

// Events by number: 1 Finished (text), 2 Progress (integer), 3 ErrorCode (integer, text).
// Changes to `args` count as changes to the event's arguments.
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

class QUVCHECKSUM_API QUVChecksum {
 public:
  QUVChecksum();
  QUVChecksum(const QUVChecksum&) = delete;
  QUVChecksum& operator=(const QUVChecksum&) = delete;
  // Cancels a running job of the engine, waits for it to end and releases the engine.
  virtual ~QUVChecksum();

  // Slot order of the default interface.
  virtual void About();
  virtual std::string CRC32String(const std::string& TheString, std::int32_t Length);
  virtual std::string QUV32String(const std::string& TheString, std::int32_t Length);
  virtual std::string MD5_32String(const std::string& TheString, std::int32_t Length);
  virtual std::string MD5String(const std::string& TheString, std::int32_t Length);
  virtual std::string SHA1String(const std::string& TheString, std::int32_t Length);
  virtual std::string SHA256String(const std::string& TheString, std::int32_t Length);
  virtual std::string Adler32String(const std::string& TheString, std::int32_t Length);
  virtual std::string CRC32File(const std::string& InputFile);
  virtual std::string MD5File(const std::string& InputFile);
  virtual std::string SHA1File(const std::string& InputFile);
  virtual std::string SHA256File(const std::string& InputFile);
  virtual std::string MD5_32file(const std::string& InputFile);
  virtual std::string QUV32file(const std::string& InputFile);
  virtual std::string Adler32file(const std::string& InputFile);
  virtual std::string ControlName();
  // CheckSelection: adler32, crc32, sha-256, sha-1, md5, md5_32 or quv32, in any case.
  virtual void NewCheckSumFile(const std::string& CheckSelection, const std::string& InputFile);
  virtual void PauseExecution();
  virtual void ResumeExecution();
  virtual void CancelExecution();

  // Connects a sink; sinks are called in the order they were connected. The cookie
  // disconnects it, also from inside a handler.
  std::uint32_t Advise(QUVChecksumEvents& sink);
  std::uint32_t Advise(QUVChecksumDispatchEvents& sink);
  void Unadvise(std::uint32_t cookie);

  // Calls the method with dispatch number `dispatchNumber` with `args` in the order of its
  // parameters. Throws DispatchError for an unknown number or arguments that do not fit,
  // ComponentError as the method does.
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
