#include "system_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace quv::deployment {
namespace {

const SystemCalls kRealCalls = {
    .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .openat = [](int folder, const char* name, int flags, mode_t mode) {
      return ::openat(folder, name, flags, mode);
    },
    .read = ::read,
    .write = ::write,
    .fsync = ::fsync,
    .close = ::close,
    .fstat = ::fstat,
    .stat = ::stat,
    .lstat = ::lstat,
    .mkdir = ::mkdir,
    .mkdirat = ::mkdirat,
    .fchmod = ::fchmod,
    .rename = ::rename,
    .renameat = ::renameat,
    .unlink = ::unlink,
    .unlinkat = ::unlinkat,
    .memfd_create = ::memfd_create,
    .fcntl = [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    .dlopen = ::dlopen,
    .dlsym = ::dlsym,
    .dlclose = ::dlclose,
};

std::atomic<const SystemCalls*> current{&kRealCalls};

}  // namespace

const SystemCalls& Sys() {
  return *current.load(std::memory_order_acquire);
}

const SystemCalls& RealSystemCalls() {
  return kRealCalls;
}

ScopedSystemCalls::ScopedSystemCalls(const SystemCalls& replacement)
    : previous_(current.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedSystemCalls::~ScopedSystemCalls() {
  current.store(previous_, std::memory_order_release);
}

bool FileDescriptor::Close() {
  if (fd_ < 0) return true;
  // Linux releases the descriptor even when close reports EINTR: never retry.
  const int result = Sys().close(fd_);
  fd_ = -1;
  return result == 0;
}

FileDescriptor OpenFile(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = Sys().open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return FileDescriptor(fd);
}

FileDescriptor OpenFileAt(int folder, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = Sys().openat(folder, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return FileDescriptor(fd);
}

ssize_t ReadFully(int fd, void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = Sys().read(fd, static_cast<char*>(buffer) + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

bool WriteFully(int fd, const void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t put = Sys().write(fd, static_cast<const char*>(buffer) + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace quv::deployment
