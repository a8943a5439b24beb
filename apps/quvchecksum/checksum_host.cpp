/*
 * Routes text and file checksums through one QUVChecksum control, and turns any message box the
 * control raises during a call into a thrown EngineUnavailable. The constructor swaps in a handler
 * that queues box texts, and the destructor restores the previous one. Each call runs the control
 * first, then checks that queue.
 */
#include "checksum_host.h"

#include <quvchecksum/EngineCopy.h>
#include <quvchecksum/MessageBox.h>

#include <iterator>

namespace quvcli {
namespace {

using StringMethod = std::string (quv::QUVChecksum::*)(const std::string&, std::int32_t);

// In the order of Algorithms().
constexpr StringMethod kStringMethods[] = {
    &quv::QUVChecksum::Adler32String, &quv::QUVChecksum::CRC32String,
    &quv::QUVChecksum::SHA256String,  &quv::QUVChecksum::SHA1String,
    &quv::QUVChecksum::MD5String,     &quv::QUVChecksum::MD5_32String,
    &quv::QUVChecksum::QUV32String,
};
// The table is indexed by an algorithm's position in Algorithms(), so it must keep seven entries
// in that order.
static_assert(std::size(kStringMethods) == 7);

std::string TrimmedRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

ChecksumHost::ChecksumHost() {
  previousMessageBox_ =
      quv::SetMessageBoxHandler([this](const std::string& text) { messages_.push_back(text); });
}

ChecksumHost::~ChecksumHost() {
  quv::SetMessageBoxHandler(std::move(previousMessageBox_));
}

std::string ChecksumHost::TextChecksum(const Algorithm& algorithm, const std::string& text) {
  // Pointer difference gives the index, so `algorithm` must be an element of Algorithms() itself:
  // its third entry selects SHA256String.
  const StringMethod method = kStringMethods[&algorithm - Algorithms().data()];
  const std::string digest = (control_.*method)(text, static_cast<std::int32_t>(text.size()));
  ThrowIfEngineUnavailable();
  return digest;
}

std::vector<quv::FileChecksums> ChecksumHost::ChecksumFiles(
    const std::vector<quv::FileToChecksum>& files, std::uint32_t algorithms,
    const quv::BatchOptions& options, const quv::RunOptions& run) {
  std::vector<quv::FileChecksums> results =
      control_.ChecksumFiles(files, algorithms, options, run);
  ThrowIfEngineUnavailable();
  return results;
}

void ChecksumHost::ThrowIfEngineUnavailable() {
  if (messages_.empty()) return;
  EngineUnavailable failure{TrimmedRight(messages_.front()), quv::EngineCopyFolder()};
  // Only the first message is reported; clearing all of them starts the next call empty.
  messages_.clear();
  // The box says only that it failed; the deployment kept why (a full or noexec folder, the
  // loader's message), which is what a user can act on.
  if (const std::string reason = quv::EngineFailureReason(); !reason.empty()) {
    failure.reason += " (" + reason + ")";
  }
  throw failure;
}

}  // namespace quvcli
