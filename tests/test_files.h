#pragma once
// Real files on disk for the tests, in a private folder removed afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quvtest {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes `content` to the file `name` and returns its path.
  std::string Write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

// A FIFO whose writing end the test holds, so a job over it reads exactly what the test
// writes, when it writes it, and sees the end of its input when the test closes it.
class HeldFifo {
 public:
  explicit HeldFifo(std::string path);
  HeldFifo(const HeldFifo&) = delete;
  HeldFifo& operator=(const HeldFifo&) = delete;
  ~HeldFifo() { Close(); }
  const std::string& path() const { return path_; }

  void Write(const std::string& bytes);
  // Waits until the job has taken every byte written so far, and a little longer, so that
  // it has gone on to wait for the next block.
  void WaitUntilDrained();
  // Ends the job's input. The bytes written must have been taken first: a FIFO that no one
  // holds open loses what it buffers. With nothing written, the job must have opened the
  // FIFO first: a reader that comes after the writer has gone waits for the next writer.
  void Close();

 private:
  // Waits, up to 10 s, until a reader has taken every byte written.
  bool Drained();
  // Waits, up to 10 s, until another descriptor of this process (the engine's) has the FIFO
  // open.
  bool ReaderOpened();

  std::string path_;
  int fd_ = -1;
  bool written_ = false;
};

// Deterministic pseudo-random bytes.
// Every byte of the file at `path`, read until a read gives nothing (a /proc file says its
// size is 0); nothing when it cannot be opened.
std::optional<std::string> ReadToTheEnd(const std::string& path);

std::string RandomBytes(std::size_t length, std::uint64_t seed);

// Decodes a hexadecimal text.
std::string FromHex(std::string_view hex);
std::string ToHex(const unsigned char* bytes, std::size_t length);

// Captures what the process writes to standard output while `action` runs.
template <class Action>
std::string CapturedStdout(Action&& action);

}  // namespace quvtest

#include <gtest/gtest.h>

template <class Action>
std::string quvtest::CapturedStdout(Action&& action) {
  testing::internal::CaptureStdout();
  action();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
