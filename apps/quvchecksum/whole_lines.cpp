#include "whole_lines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace quvcli {
namespace {

// stdio's buffer in front of the writer: many lines per call, whatever the limit.
constexpr std::size_t kStreamBuffer = 64 * 1024;

// Under the stream: stdio hands its buffer on when it is flushed, at a line end, and when it
// is full, most often inside a line. What ends inside a line is held, the whole lines before
// it too when they are fewer than a write takes, and written with the lines that come next.
class WholeLineWriter {
 public:
  WholeLineWriter(int fd, char lineEnd, std::size_t limit, WriteCall write)
      : fd_(fd), lineEnd_(lineEnd), limit_(limit), write_(write) {}

  bool Take(const char* data, std::size_t size) {
    held_.append(data, size);
    // Ended at a line end: a flush, after which every line is to be written.
    const bool flushed = !held_.empty() && held_.back() == lineEnd_;
    const char* const start = held_.data();
    std::size_t at = 0;
    while (at < held_.size()) {
      const std::size_t left = held_.size() - at;
      if (!flushed && left <= limit_) break;
      const std::size_t window = std::min(left, limit_);
      std::size_t take = 0;
      if (const auto* last = static_cast<const char*>(::memrchr(start + at, lineEnd_, window))) {
        take = static_cast<std::size_t>(last - (start + at)) + 1;
      } else if (const auto* end = static_cast<const char*>(
                     std::memchr(start + at + window, lineEnd_, left - window))) {
        take = static_cast<std::size_t>(end - (start + at)) + 1;  // a line longer than the limit
      } else {
        break;  // a line whose end has not come yet
      }
      if (!WriteAll(fd_, start + at, take, write_)) {
        Failed();
        return false;
      }
      at += take;
    }
    held_.erase(0, at);
    return true;
  }

  // Writes what is held: a last line that never got its end. False, with errno set to the
  // first failure's, when anything could not be written.
  bool Finish() {
    if (!held_.empty() && !WriteAll(fd_, held_.data(), held_.size(), write_)) Failed();
    held_.clear();
    if (error_ == 0) return true;
    errno = error_;
    return false;
  }

  int fd() const { return fd_; }

 private:
  // What could not be written is dropped; the first failure is what the close reports.
  void Failed() {
    if (error_ == 0) error_ = errno;
    held_.clear();
  }

  int fd_;
  char lineEnd_;
  std::size_t limit_;
  WriteCall write_;
  std::string held_;  // not yet written, in front of what comes next
  int error_ = 0;
};

ssize_t WriteLines(void* cookie, const char* data, std::size_t size) {
  return static_cast<WholeLineWriter*>(cookie)->Take(data, size) ? static_cast<ssize_t>(size)
                                                                 : -1;
}

int CloseLines(void* cookie) {
  auto* writer = static_cast<WholeLineWriter*>(cookie);
  bool done = writer->Finish();
  int error = errno;
  if (::close(writer->fd()) != 0 && done) {
    done = false;
    error = errno;
  }
  delete writer;
  errno = error;
  return done ? 0 : -1;
}

}  // namespace

std::size_t WholeLineLimit(int fd) {
  if (::isatty(fd) != 0) return 0;
  struct stat info;
  if (::fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
    return PIPE_BUF;
  }
  return kFileWrite;
}

std::FILE* OpenWholeLines(int fd, char lineEnd, std::size_t limit, WriteCall write) {
  if (limit == 0) {
    std::FILE* stream = ::fdopen(fd, "w");
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
    return stream;
  }
  auto* writer = new WholeLineWriter(fd, lineEnd, limit, write);
  const cookie_io_functions_t calls = {nullptr, &WriteLines, nullptr, &CloseLines};
  std::FILE* stream = ::fopencookie(writer, "w", calls);
  if (stream == nullptr) {
    delete writer;
    return nullptr;
  }
  std::setvbuf(stream, nullptr, _IOFBF, kStreamBuffer);
  return stream;
}

bool CloseWholeLines(std::FILE* stream) {
  bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  int error = errno;
  // A stream of whole lines says at its close why a write failed, however long ago.
  if (std::fclose(stream) != 0) {
    written = false;
    error = errno;
  }
  errno = error;
  return written;
}

}  // namespace quvcli
