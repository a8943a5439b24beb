#include "standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quvcli {
namespace {

bool gStandardInputClosed = false;

}  // namespace

void GuardStandardDescriptors() {
  // In order, so that each opening takes the lowest free descriptor: the one to fill.
  for (const auto& [fd, mode] :
       {std::pair{STDIN_FILENO, O_RDONLY}, std::pair{STDOUT_FILENO, O_RDONLY},
        std::pair{STDERR_FILENO, O_WRONLY}}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) gStandardInputClosed = true;
    const int null = ::open("/dev/null", mode);
    if (null >= 0 && null != fd) ::close(null);
  }
}

bool StandardInputClosed() {
  return gStandardInputClosed;
}

}  // namespace quvcli
