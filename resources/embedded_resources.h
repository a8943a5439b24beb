#pragma once
// What the control library carries inside itself, byte for byte as the files it was built
// from, in its read-only data (embedded_resources.cpp): the engine image ("RCDATA/1"), the
// interface identifiers ("_IID_QUVCHECKSUM", "_SRCIID_QUVCHECKSUM") and the designer's
// toolbox bitmap ("BITMAP/30000").
//
// Plain data found by name: reading it needs no library at all, so a host that loads the
// control pays nothing for it at start (no bundle to register, no lookup service).

#include <cstdint>
#include <span>
#include <string_view>

namespace quv::resources {

// The bytes of the resource called `name`; empty when the library carries none of that name.
// They live as long as the library is loaded.
std::span<const std::uint8_t> Find(std::string_view name);

}  // namespace quv::resources
