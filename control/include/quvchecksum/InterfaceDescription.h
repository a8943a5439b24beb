#pragma once
// What the control tells hosts that bind by name or by number: the type library, the class,
// its default interface with the twenty methods in slot order, and the event interface.

#include <cstdint>
#include <span>
#include <string_view>

#include "quvchecksum/Export.h"
#include "quvchecksum/Variant.h"

namespace quv {

struct ParameterDescription {
  std::string_view name;
  Variant::Type type;
};

struct MemberDescription {
  std::string_view name;
  std::int32_t dispatchNumber;
  std::span<const ParameterDescription> parameters;
  Variant::Type result;  // kEmpty: always empty
};

struct InterfaceInfo {
  std::string_view name;
  std::string_view guid;  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  std::uint16_t majorVersion;
  std::uint16_t minorVersion;
  std::string_view helpString;
  std::span<const MemberDescription> members;  // in slot order (events: by number)
};

struct InterfaceDescription {
  std::string_view libraryName;
  std::string_view libraryGuid;
  std::uint16_t libraryMajorVersion;
  std::uint16_t libraryMinorVersion;
  std::uint32_t libraryLocale;
  std::string_view libraryHelpString;
  std::string_view className;
  std::string_view classGuid;
  std::uint16_t classMajorVersion;
  std::uint16_t classMinorVersion;
  std::string_view classHelpString;
  InterfaceInfo defaultInterface;
  InterfaceInfo eventInterface;
};

QUVCHECKSUM_API const InterfaceDescription& QUVChecksumDescription();

// The dispatch number of a method or event of the default interface by its name, compared
// without regard to case; kUnknownName when there is none.
inline constexpr std::int32_t kUnknownName = -1;
QUVCHECKSUM_API std::int32_t MethodNumberOf(std::string_view name);
QUVCHECKSUM_API std::int32_t EventNumberOf(std::string_view name);
// The member at a dispatch number; null when there is none.
QUVCHECKSUM_API const MemberDescription* MethodAt(std::int32_t dispatchNumber);

}  // namespace quv
