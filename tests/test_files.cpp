/*
 * Builds real on-disk inputs for the tests: a private temporary folder removed with all its
 * contents on destruction, a FIFO whose writing end the test holds open so it decides when a
 * reader sees data and end of input, and byte helpers for seeded random content and hexadecimal
 * text. HeldFifo's Close first waits, through Drained or ReaderOpened (each polling for up to 10
 * seconds), so that closing comes after the reader has taken the buffered bytes or opened the
 * FIFO.
 */
#include "test_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace quvtest {

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so afterwards pattern holds the name of the
  // folder it created.
  std::string pattern = (std::filesystem::temp_directory_path() / "quvsum-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(std::string_view name, std::string_view content) const {
  const std::string path = File(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

HeldFifo::HeldFifo(std::string path) : path_(std::move(path)) {
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_);
  // Opening read-write does not block for a reader the way a write-only open does, and the FIFO
  // keeps a writer, so a reader does not see end of input early.
  fd_ = ::open(path_.c_str(), O_RDWR);  // a writer that does not wait for a reader
}

void HeldFifo::Write(const std::string& bytes) {
  written_ = true;
  ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

bool HeldFifo::Drained() {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int unread = 0;
  // FIONREAD reports bytes still in the pipe buffer; the loop stops at zero, on an ioctl failure
  // or at the deadline, and only a final count of zero is reported as drained.
  while (::ioctl(fd_, FIONREAD, &unread) == 0 && unread > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  return unread == 0;
}

bool HeldFifo::ReaderOpened() {
  using namespace std::chrono_literals;
  struct stat own;
  if (::fstat(fd_, &own) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    int holders = 0;
    // Counts this process's descriptors that resolve to the same device and inode as the test's
    // own; the test's writer is one of them, so a count above one means another descriptor has the
    // FIFO open.
    if (DIR* fds = ::opendir("/proc/self/fd")) {
      while (const dirent* entry = ::readdir(fds)) {
        struct stat info;
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::stat(link.c_str(), &info) == 0 && info.st_dev == own.st_dev &&
            info.st_ino == own.st_ino) {
          ++holders;
        }
      }
      ::closedir(fds);
    }
    if (holders > 1) return true;
    std::this_thread::sleep_for(1ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

void HeldFifo::WaitUntilDrained() {
  ASSERT_TRUE(Drained());
  // The extra 20 ms gives the reader time to go on to its next blocking read after taking the last
  // bytes.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void HeldFifo::Close() {
  if (fd_ < 0) return;
  // A job that has already ended (cancelled, say) leaves the bytes unread: close anyway.
  if (written_) {
    Drained();
  } else {
    ReaderOpened();
  }
  ::close(fd_);
  // Setting -1 makes a later Close, such as the destructor's after an explicit call, return at
  // once.
  fd_ = -1;
}

std::optional<std::string> ReadToTheEnd(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char block[65536];
  ssize_t got;
  while ((got = ::read(fd, block, sizeof(block))) > 0) {
    bytes.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // got holds the last read's result: 0 is end of file, while a negative value is a read error and
  // discards whatever was read before it.
  if (got < 0) return std::nullopt;
  return bytes;
}

std::string RandomBytes(std::size_t length, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::string bytes(length, '\0');
  // The same seed and length give the same bytes; each byte is the low 8 bits of one 64-bit draw.
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string FromHex(std::string_view hex) {
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  // Takes two digits at a time, so an odd trailing digit is ignored: "abc" gives the single byte
  // 0xab.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::string ToHex(const unsigned char* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    // High nibble first, so the byte 0x3f becomes "3f".
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}

}  // namespace quvtest
