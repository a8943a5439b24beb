/*
 * Holds two flags read once from the environment and writes a text to standard error with write(2)
 * only while its flag is on.
 */
#include "debug_texts.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quvsum {
namespace {

std::atomic<bool> debugEnabled{false};
std::atomic<bool> pathReportEnabled{false};

bool IsOne(const char* variable) {
  // Only the exact text "1" turns a channel on; an unset variable, or secure_getenv's null under
  // secure execution, leaves it off.
  const char* value = ::secure_getenv(variable);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void WriteText(const char* text) {
  // One write per text, so texts of different threads never interleave.
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, left);
    if (written < 0 && errno == EINTR) continue;
    // A failed or empty write drops the rest of the text; a short one goes on from where it
    // stopped.
    if (written <= 0) return;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace

void ReadDebugSetting() {
  debugEnabled.store(IsOne("QUVSUM_DEBUG"), std::memory_order_relaxed);
  pathReportEnabled.store(IsOne("QUVSUM_DEBUG_PATHS"), std::memory_order_relaxed);
}

void DebugText(const char* text) {
  if (debugEnabled.load(std::memory_order_relaxed)) WriteText(text);
}

void PathReportText(const char* text) {
  if (PathReportEnabled()) WriteText(text);
}

bool PathReportEnabled() {
  return pathReportEnabled.load(std::memory_order_relaxed);
}

}  // namespace quvsum
