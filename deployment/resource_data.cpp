#include "resource_data.h"

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <utility>

namespace quv::deployment {

ResourceData ResourceData::Find(std::int32_t number) {
  const std::string path = "/quvchecksum/RCDATA/" + std::to_string(number);
  // GLib's own lock over its resources is made on first use with atomics that the thread
  // sanitizer cannot see (GLib is not instrumented); controls that deploy on two threads at
  // once take this lock first, which it sees, and which costs nothing beside a deployment.
  static std::mutex lookups;
  GBytes* bytes = nullptr;
  {
    std::lock_guard one(lookups);
    bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  return ResourceData(bytes);
}

ResourceData::ResourceData(ResourceData&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)) {}

ResourceData::~ResourceData() {
  if (bytes_ != nullptr) g_bytes_unref(static_cast<GBytes*>(bytes_));
}

std::span<const std::uint8_t> ResourceData::bytes() const {
  if (bytes_ == nullptr) return {};
  gsize size = 0;
  const void* data = g_bytes_get_data(static_cast<GBytes*>(bytes_), &size);
  return {static_cast<const std::uint8_t*>(data), size};
}

}  // namespace quv::deployment
