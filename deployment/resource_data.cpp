#include "resource_data.h"

#include <gio/gio.h>

#include <string>
#include <utility>

namespace quv::deployment {

ResourceData ResourceData::Find(std::int32_t number) {
  const std::string path = "/quvchecksum/RCDATA/" + std::to_string(number);
  GBytes* bytes =
      g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, /*error=*/nullptr);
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
