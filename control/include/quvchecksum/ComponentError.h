#pragma once
// The numbered errors that reach the host as the error of its call: 70 when the engine's
// folder cannot be created or is not safe to use, 5001 for any other failure of the
// engine's deployment.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "quvchecksum/Export.h"

namespace quv {

class QUVCHECKSUM_API ComponentError : public std::runtime_error {
 public:
  ComponentError(std::int32_t number, std::string description);
  ~ComponentError() override;

  std::int32_t number() const noexcept { return number_; }
  const std::string& description() const noexcept { return description_; }

  static constexpr std::int32_t kFolderError = 70;
  static constexpr std::int32_t kUnexpectedError = 5001;

 private:
  std::int32_t number_;
  std::string description_;
};

}  // namespace quv
