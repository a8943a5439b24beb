#include "debug_texts.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quvsum {
namespace {

std::atomic<bool> debugEnabled{false};

}  // namespace

void ReadDebugSetting() {
  const char* value = ::secure_getenv("QUVSUM_DEBUG");
  debugEnabled.store(value != nullptr && std::strcmp(value, "1") == 0, std::memory_order_relaxed);
}

void DebugText(const char* text) {
  if (!debugEnabled.load(std::memory_order_relaxed)) return;
  // One write per text, so texts of different threads never interleave.
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace quvsum
