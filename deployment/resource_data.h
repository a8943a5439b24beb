#pragma once
// Data resources compiled into the control library (GResource bundles), found by the number
// they carry on Windows: /quvchecksum/RCDATA/<number>. Number 1 is the engine image.

#include <cstdint>
#include <span>

namespace quv::deployment {

class ResourceData {
 public:
  // The data resource `number`; not found() when there is none.
  static ResourceData Find(std::int32_t number);

  ResourceData(ResourceData&& other) noexcept;
  ResourceData& operator=(ResourceData&&) = delete;
  ~ResourceData();

  bool found() const { return bytes_ != nullptr; }
  std::span<const std::uint8_t> bytes() const;

 private:
  explicit ResourceData(void* bytes) : bytes_(bytes) {}
  void* bytes_;  // GBytes
};

}  // namespace quv::deployment
