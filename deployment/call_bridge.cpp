// The call bridge: every request of the control becomes one call of interface1. Each text
// argument travels in a byte array of the call's own, with one NUL appended; the engine may
// write into it, and CallWindow2 gives the texts back cut at their first NUL.

#include <cstdint>
#include <cstring>

#include "quvchecksum/MessageBox.h"
#include "zip_class.h"

namespace quv::deployment {
namespace {

// The bytes that the engine receives for `text`.
std::string EngineText(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size() + 1);
  bytes.append(text).push_back('\0');
  return bytes;
}

// What the engine left in `bytes`, up to its first NUL; all of it when there is none.
std::string TextFromEngine(const std::string& bytes) {
  return bytes.substr(0, ::strnlen(bytes.data(), bytes.size()));
}

void* NumberArgument(std::int32_t value) {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(value));
}

}  // namespace

bool ZipClass::BridgeReady() const {
  if (EngineModule == nullptr) {
    ShowMessageBox(kLoadFailedText);
    return false;
  }
  if (EntryAddress == nullptr) {
    ShowMessageBox(kEntryMissingText);
    return false;
  }
  return true;
}

std::int32_t ZipClass::CallWindow2(std::string& string11, std::string& string22,
                                   std::string& string33, std::int32_t string44) {
  if (!BridgeReady()) return 0;
  std::string command = EngineText(string11);
  std::string text1 = EngineText(string22);
  std::string text2 = EngineText(string33);
  const std::int32_t result = EntryAddress(command.data(), text1.data(), text2.data(), string44);
  string11 = TextFromEngine(command);
  string22 = TextFromEngine(text1);
  string33 = TextFromEngine(text2);
  return result;
}

std::int32_t ZipClass::CallWindowLONG(const std::string& string11, const std::int32_t& string22,
                                      const std::int32_t& string33, std::int32_t string44) {
  if (!BridgeReady()) return 0;
  const std::string command = EngineText(string11);
  return EntryAddress(command.c_str(), NumberArgument(string22), NumberArgument(string33),
                      string44);
}

std::int32_t ZipClass::CallWindow(const std::string& string11, const std::string& string22,
                                  const std::string& string33, const std::string& string44) {
  if (!BridgeReady()) return 0;
  std::string command = EngineText(string11);
  std::string text1 = EngineText(string22);
  std::string text2 = EngineText(string33);
  // interface1's last argument is a 32-bit number, which cannot carry the address of a
  // text; the commands sent this way ("pause", "resume", "cancel") do not read it.
  (void)string44;
  return EntryAddress(command.data(), text1.data(), text2.data(), 0);
}

std::int32_t ZipClass::CallWindowRequest(const std::string& command, void* request) {
  if (!BridgeReady()) return 0;
  const std::string word = EngineText(command);
  return EntryAddress(word.c_str(), request, nullptr, 0);
}

}  // namespace quv::deployment
