#pragma once
// The system calls of the deployment, behind one table of function pointers, so that tests
// can make any of them fail (a full disk, a failing rename, a loader that refuses) without
// root tricks. Production code always calls through Sys().

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>

namespace quv::deployment {

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int folder, const char* name, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  int (*lstat)(const char* path, struct stat* info);
  int (*mkdir)(const char* path, mode_t mode);
  int (*mkdirat)(int folder, const char* name, mode_t mode);
  int (*fchmod)(int fd, mode_t mode);
  int (*rename)(const char* from, const char* to);
  int (*renameat)(int fromFolder, const char* from, int toFolder, const char* to);
  int (*unlink)(const char* path);
  int (*unlinkat)(int folder, const char* name, int flags);
  int (*memfd_create)(const char* name, unsigned flags);
  // fcntl with an integer argument (F_ADD_SEALS, F_DUPFD_CLOEXEC).
  int (*fcntl)(int fd, int command, int argument);
  void* (*dlopen)(const char* path, int flags);
  void* (*dlsym)(void* module, const char* name);
  int (*dlclose)(void* module);
};

// The table in use.
const SystemCalls& Sys();

// The real system calls.
const SystemCalls& RealSystemCalls();

// Replaces the table for as long as the object lives (tests only).
class ScopedSystemCalls {
 public:
  explicit ScopedSystemCalls(const SystemCalls& replacement);
  // The table is used where it lies, so it must outlive the object.
  explicit ScopedSystemCalls(SystemCalls&&) = delete;
  ScopedSystemCalls(const ScopedSystemCalls&) = delete;
  ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;
  ~ScopedSystemCalls();

 private:
  const SystemCalls* previous_;
};

// Owns a descriptor opened through Sys().
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~FileDescriptor() { Close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; false when the close failed (data may not have reached the file).
  bool Close();

 private:
  int fd_;
};

// Opens with EINTR retried; the descriptor is closed on exec.
FileDescriptor OpenFile(const char* path, int flags, mode_t mode = 0);
// Opens `name` relative to the open folder `folder`, with EINTR retried.
FileDescriptor OpenFileAt(int folder, const char* name, int flags, mode_t mode = 0);
// Reads exactly `count` bytes unless the file ends first; returns the count read, -1 on error.
ssize_t ReadFully(int fd, void* buffer, size_t count);
// Writes all `count` bytes; false on any failure.
bool WriteFully(int fd, const void* buffer, size_t count);

enum class FileComparison { kSame, kDifferent, kUnreadable };
// Compares the file open at `fd`, from its start, with `bytes`: its size first, then its
// bytes, read in pieces through one small buffer (a start of a host reads two copies of the
// engine, and a buffer of their size would cost a page fault per page each time).
FileComparison CompareFileWith(int fd, std::span<const std::uint8_t> bytes);

}  // namespace quv::deployment
