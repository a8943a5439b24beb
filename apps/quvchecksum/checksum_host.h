#pragma once
// The quvchecksum command's host of the QUVChecksum control: one control, driven through its
// public interface as any host drives it: its string methods for texts (-s), its batch of
// files (ChecksumFiles) for everything else.
//
// A failure of the control as a whole is thrown (EngineUnavailable, quv::ComponentError):
// every file would only fail the same way.

#include <quvchecksum/QUVChecksum.h>

#include <cstdint>
#include <string>
#include <vector>

#include "algorithm_table.h"

namespace quvcli {

// The control could not load its engine; `reason` is the text of its message box and why,
// `folder` the engine folder tried last.
struct EngineUnavailable {
  std::string reason;
  std::string folder;
};

class ChecksumHost {
 public:
  // Takes over the control's message boxes for its lifetime: while a checksum runs, a box
  // can only mean that the engine could not be loaded.
  ChecksumHost();
  ChecksumHost(const ChecksumHost&) = delete;
  ChecksumHost& operator=(const ChecksumHost&) = delete;
  ~ChecksumHost();

  std::string TextChecksum(const Algorithm& algorithm, const std::string& text);

  // The control's batch of `files` (quv::QUVChecksum::ChecksumFiles).
  std::vector<quv::FileChecksums> ChecksumFiles(const std::vector<quv::FileToChecksum>& files,
                                                std::uint32_t algorithms,
                                                const quv::BatchOptions& options,
                                                const quv::RunOptions& run);

 private:
  // Throws EngineUnavailable when the control showed a message box.
  void ThrowIfEngineUnavailable();

  quv::QUVChecksum control_;
  std::vector<std::string> messages_;
  quv::MessageBoxHandler previousMessageBox_;
};

}  // namespace quvcli
