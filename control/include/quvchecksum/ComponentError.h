#pragma once
// The numbered errors that reach the host as the error of its call: 70 (kFolderError) when
// the engine's folder cannot be created or is not safe to use, 5001 (kUnexpectedError) for
// any other failure of the engine's deployment. Every method that needs the engine throws
// them (see QUVChecksum.h); the control raises no event for them.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "quvchecksum/ErrorNumbers.h"
#include "quvchecksum/Export.h"

namespace quv {

// An error of a call, with its number and its description; what() is the description too.
class QUVCHECKSUM_API ComponentError : public std::runtime_error {
 public:
  ComponentError(std::int32_t number, std::string description);
  ~ComponentError() override;

  std::int32_t number() const noexcept { return number_; }
  const std::string& description() const noexcept { return description_; }

  // The same numbers as quv::kFolderError and quv::kUnexpectedError (ErrorNumbers.h).
  static constexpr std::int32_t kFolderError = quv::kFolderError;
  static constexpr std::int32_t kUnexpectedError = quv::kUnexpectedError;

 private:
  std::int32_t number_;
  std::string description_;
};

}  // namespace quv
