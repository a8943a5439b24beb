/*
 * Loops until every byte is written, retrying writes interrupted by a signal and advancing past
 * short ones.
 */
#include "write_all.h"

#include <unistd.h>

#include <cerrno>

namespace quvcli {

bool WriteAll(int fd, const char* data, std::size_t size, WriteCall write) {
  if (write == nullptr) write = &::write;
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that takes nothing would otherwise loop forever, so it fails as ENOSPC.
      if (written == 0) errno = ENOSPC;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace quvcli
