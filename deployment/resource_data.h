#pragma once
// Data resources compiled into the control library (embedded_resources.h), found by the
// number they carry on Windows: RCDATA/<number>. Number 1 is the engine image.

#include <cstdint>
#include <span>

namespace quv::deployment {

class ResourceData {
 public:
  // The data resource `number`; not found() when there is none.
  static ResourceData Find(std::int32_t number);

  bool found() const { return !bytes_.empty(); }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  explicit ResourceData(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> bytes_;  // the library's own read-only data
};

}  // namespace quv::deployment
