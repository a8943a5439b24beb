#pragma once
// The fixed descriptions of the errors that the control reports through its ErrorCode event;
// their numbers are public (quvchecksum/ErrorNumbers.h).

#include <cstdint>
#include <string>

#include "quvchecksum/ErrorNumbers.h"

namespace quv {

struct ErrorReport {
  std::int32_t number;
  std::string description;
};

// The report for `code`: 2 to 9 as the table gives them, 255 "Unexpected error" otherwise.
ErrorReport ReportFor(std::int32_t code);

}  // namespace quv
