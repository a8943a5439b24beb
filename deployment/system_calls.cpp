/*
 * Sends the deployment's system calls through one table of function pointers, the real calls by
 * default, and builds descriptor helpers on it. Sys() reads whichever table is current, and
 * ScopedSystemCalls installs a replacement and puts back the displaced one when it dies. The open,
 * read and write helpers retry on EINTR, and both open helpers add O_CLOEXEC.
 */
#include "system_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace quv::deployment {
namespace {

// Lambdas wrap open, openat and fcntl because these are variadic in C, so their addresses do not
// fit the fixed signatures.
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

// Atomic, with acquire and release, so a thread that reads Sys() sees a fully built table.
std::atomic<const SystemCalls*> current{&kRealCalls};

}  // namespace

const SystemCalls& Sys() {
  return *current.load(std::memory_order_acquire);
}

const SystemCalls& RealSystemCalls() {
  return kRealCalls;
}

// exchange installs the replacement and keeps the displaced table in one step, so nested scopes
// restore in reverse order.
ScopedSystemCalls::ScopedSystemCalls(const SystemCalls& replacement)
    : previous_(current.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedSystemCalls::~ScopedSystemCalls() {
  current.store(previous_, std::memory_order_release);
}

bool FileDescriptor::Close() {
  if (fd_ < 0) return true;
  // Linux releases the descriptor even when close reports EINTR: never retry.
  const int result = Sys().close(fd_);
  // Cleared whatever close returned, so the destructor never closes a number the kernel may have
  // reused.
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
    // The file has ended, so the count returned falls short of count.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

FileComparison CompareFileWith(int fd, std::span<const std::uint8_t> bytes) {
  struct stat info;
  // Rewinds first, because after SealedImage's write the offset sits at the file's end.
  if (Sys().fstat(fd, &info) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    return FileComparison::kUnreadable;
  }
  if (static_cast<std::uint64_t>(info.st_size) != bytes.size()) return FileComparison::kDifferent;
  // A 100 KiB image is read as 32, 32, 32 and 4 KiB.
  std::uint8_t piece[32 * 1024];
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t got = ReadFully(fd, piece, std::min(sizeof piece, bytes.size() - at));
    if (got < 0) return FileComparison::kUnreadable;
    // A file that ends early (truncated since its fstat) is not the image.
    if (got == 0 || std::memcmp(piece, bytes.data() + at, static_cast<size_t>(got)) != 0) {
      return FileComparison::kDifferent;
    }
    at += static_cast<size_t>(got);
  }
  return FileComparison::kSame;
}

bool WriteFully(int fd, const void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t put = Sys().write(fd, static_cast<const char*>(buffer) + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure, since retrying it could loop forever.
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace quv::deployment
