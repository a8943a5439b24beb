#pragma once
// Takes a fuzzer's input apart: numbers and byte runs read from its front, in order, with
// zeros once it is used up.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quvfuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint32_t Number() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    return value;
  }
  std::uint8_t Byte() { return used_ < size_ ? data_[used_++] : 0; }
  // A value from 0 to count - 1.
  std::size_t Pick(std::size_t count) { return count == 0 ? 0 : Byte() % count; }
  // Up to `limit` bytes, its length read first.
  std::string Bytes(std::size_t limit) {
    const std::size_t wanted = Number() % (limit + 1);
    const std::size_t length = wanted < size_ - used_ ? wanted : size_ - used_;
    std::string bytes(reinterpret_cast<const char*>(data_ + used_), length);
    used_ += length;
    return bytes;
  }
  std::string Rest() { return Bytes(size_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t used_ = 0;
};

}  // namespace quvfuzz
