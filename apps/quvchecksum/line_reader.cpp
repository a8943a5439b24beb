/*
 * Splits the bytes of a descriptor into lines. Next refills the one block only when it is used up,
 * cuts at each '\n' with memchr, and keeps start_, end_ and ended_ between calls, so a line may
 * span several blocks. A final '\n' gives no extra empty line: the next call finds the end and
 * returns kEnd.
 */
#include "line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quvcli {

LineReader::LineReader(int fd) : fd_(fd), block_(new char[kBlockSize]) {}

LineReader::Result LineReader::Next(std::string& line) {
  line.clear();
  bool started = false;  // a byte or the '\n' of this line has been seen
  bool tooLong = false;
  for (;;) {
    if (start_ == end_) {
      if (ended_) {
        if (!started) return Result::kEnd;
        return tooLong ? Result::kTooLong : Result::kLine;  // the last line has no '\n'
      }
      const ssize_t got = ::read(fd_, block_.get(), kBlockSize);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Result::kError;
      start_ = 0;
      end_ = static_cast<std::size_t>(got);
      ended_ = got == 0;
      continue;
    }
    const char* begin = block_.get() + start_;
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
    const std::size_t length =
        newline != nullptr ? static_cast<std::size_t>(newline - begin) : end_ - start_;
    started = true;
    // Once a line passes the limit, what it held so far is dropped and its memory released by the
    // swap, and the rest of its bytes up to '\n' are skipped. A 70,000-byte line gives kTooLong
    // and an empty `line`.
    if (!tooLong && line.size() + length > kMaxLineLength) {
      tooLong = true;
      std::string().swap(line);
    }
    if (!tooLong) line.append(begin, length);
    if (newline != nullptr) {
      start_ += length + 1;
      return tooLong ? Result::kTooLong : Result::kLine;
    }
    start_ = end_;
  }
}

}  // namespace quvcli
