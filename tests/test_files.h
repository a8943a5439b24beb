#pragma once
// Real files on disk for the tests, in a private folder removed afterwards.

#include <cstdint>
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

// Deterministic pseudo-random bytes.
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
