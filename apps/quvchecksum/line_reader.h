#pragma once
// The lines of a sum file, read from a descriptor one block at a time. Memory stays within
// one block and one line however large the file is: a line longer than kMaxLineLength is
// reported as too long and its bytes are skipped up to its end, never held. (A line of a
// sum file names one file; with its digest and the escaping of every byte of a PATH_MAX
// name it stays far below the limit.)

#include <cstddef>
#include <memory>
#include <string>

namespace quvcli {

class LineReader {
 public:
  static constexpr std::size_t kMaxLineLength = 64 * 1024;
  static constexpr std::size_t kBlockSize = 64 * 1024;

  enum class Result {
    kLine,     // `line` holds the next line, without its '\n'
    kTooLong,  // a line longer than kMaxLineLength went by; `line` is empty
    kEnd,      // no more lines
    kError,    // reading failed; errno says why
  };

  // Reads `fd` from where it stands; does not close it.
  explicit LineReader(int fd);

  Result Next(std::string& line);

 private:
  int fd_;
  std::unique_ptr<char[]> block_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

}  // namespace quvcli
