#pragma once
// The numbers and fixed descriptions of the errors that the control reports through its
// ErrorCode event.

#include <cstdint>
#include <string>

namespace quv {

enum ControlError : std::int32_t {
  kSameInputAndOutput = 2,
  kInputFileEmpty = 3,
  kOutputFileEmpty = 4,
  kInputFileInvalid = 5,
  kOutputFileInvalid = 6,
  kInvalidSelection = 7,
  kAlreadyExecuting = 8,
  kUserAbort = 9,
  kUnexpected = 255,
};

struct ErrorReport {
  std::int32_t number;
  std::string description;
};

// The report for `code`: 2 to 9 as the table gives them, 255 "Unexpected error" otherwise.
ErrorReport ReportFor(std::int32_t code);

}  // namespace quv
