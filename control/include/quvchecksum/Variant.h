#pragma once
// The values that travel through the control's binding by number: nothing, a 32-bit
// integer, or a text (bytes, as every text of the control).

#include <cstdint>
#include <string>
#include <variant>

#include "quvchecksum/Export.h"

namespace quv {

class QUVCHECKSUM_API Variant {
 public:
  enum class Type { kEmpty, kInt32, kText };

  Variant() = default;
  Variant(std::int32_t value) : value_(value) {}              // NOLINT: implicit by design
  Variant(std::string value) : value_(std::move(value)) {}    // NOLINT
  Variant(const char* value) : value_(std::string(value)) {}  // NOLINT

  Type type() const { return static_cast<Type>(value_.index()); }
  bool empty() const { return type() == Type::kEmpty; }

  // The value; std::bad_variant_access when it holds another type.
  std::int32_t& int32() { return std::get<std::int32_t>(value_); }
  std::int32_t int32() const { return std::get<std::int32_t>(value_); }
  std::string& text() { return std::get<std::string>(value_); }
  const std::string& text() const { return std::get<std::string>(value_); }

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  std::variant<std::monostate, std::int32_t, std::string> value_;
};

// The name of a type as errors and the interface description write it.
QUVCHECKSUM_API const char* TypeName(Variant::Type type);

}  // namespace quv
