#include "embedded_resources.h"

#include <array>

// Each resource is assembled from its file into a section of its own between two local
// symbols: the bytes are read once, at build time, by the assembler (.incbin), and cost
// nothing to reach at run time. The paths come from the build (resources/CMakeLists.txt),
// which also rebuilds this file whenever one of them changes.
#define QUV_EMBED(symbol, path)                                          \
  __asm__(".pushsection .rodata.quv_resource." #symbol ",\"a\",@progbits\n" \
          ".balign 16\n"                                                 \
          ".type " #symbol ", @object\n" #symbol ":\n"                   \
          ".incbin \"" path "\"\n" #symbol "_end:\n"                     \
          ".size " #symbol ", " #symbol "_end - " #symbol "\n"           \
          ".popsection\n");                                              \
  extern "C" __attribute__((visibility("hidden"))) const std::uint8_t symbol[], symbol##_end[]

QUV_EMBED(quv_resource_engine, QUV_RESOURCE_ENGINE);
QUV_EMBED(quv_resource_iid, QUV_RESOURCE_IID);
QUV_EMBED(quv_resource_srciid, QUV_RESOURCE_SRCIID);
QUV_EMBED(quv_resource_toolbox, QUV_RESOURCE_TOOLBOX);

namespace quv::resources {
namespace {

struct Resource {
  std::string_view name;
  const std::uint8_t* begin;
  const std::uint8_t* end;
};

}  // namespace

std::span<const std::uint8_t> Find(std::string_view name) {
  static constexpr std::array kResources = {
      Resource{"RCDATA/1", quv_resource_engine, quv_resource_engine_end},
      Resource{"_IID_QUVCHECKSUM", quv_resource_iid, quv_resource_iid_end},
      Resource{"_SRCIID_QUVCHECKSUM", quv_resource_srciid, quv_resource_srciid_end},
      Resource{"BITMAP/30000", quv_resource_toolbox, quv_resource_toolbox_end},
  };
  for (const Resource& resource : kResources) {
    if (resource.name == name) return {resource.begin, resource.end};
  }
  return {};
}

}  // namespace quv::resources
