// The checks of a file argument before the control hands its path to the engine, and the
// deletion of a file.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "system_calls.h"
#include "zip_class.h"

namespace quv::deployment {

Boolean ZipClass::CheckInputFile(const std::string& InputFile) {
  // A path with a NUL inside names no file: the engine would see only its first part.
  if (InputFile.empty() || InputFile.find('\0') != std::string::npos) return kFalse;
  // A FIFO is only asked about, never opened: an opening would let a writer that waits for
  // its reader go, and once the check had closed again, the writer's bytes would be lost
  // (or it would die of SIGPIPE) before the engine opens the FIFO.
  struct stat named;
  if (Sys().stat(InputFile.c_str(), &named) == 0 && S_ISFIFO(named.st_mode)) {
    return ::faccessat(AT_FDCWD, InputFile.c_str(), R_OK, AT_EACCESS) == 0 ? kTrue : kFalse;
  }
  // O_NONBLOCK: a FIFO put in place since the stat must not hang the caller.
  FileDescriptor file = OpenFile(InputFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file.valid()) return kFalse;
  struct stat info;
  if (Sys().fstat(file.get(), &info) != 0 || S_ISDIR(info.st_mode)) return kFalse;
  // The first bytes, at most 255, must be readable; only a regular file has a length.
  const auto length = S_ISREG(info.st_mode) ? std::min<off_t>(info.st_size, 255) : 0;
  char head[255];
  if (length > 0 && ReadFully(file.get(), head, static_cast<size_t>(length)) < 0) return kFalse;
  return kTrue;
}

Boolean ZipClass::CheckForEmpty(const std::string& InputFile) {
  return InputFile.empty() ? kTrue : kFalse;
}

void ZipClass::QUVKill(const std::string& filename) {
  Sys().unlink(filename.c_str());
}

}  // namespace quv::deployment
