#include "error_codes.h"

namespace quv {

ErrorReport ReportFor(std::int32_t code) {
  // The texts are exact, blanks included: hosts compare them.
  switch (code) {
    case kSameInputAndOutput:
      return {code, "The input file is the same as the output"};
    case kInputFileEmpty:
      return {code, "The input file is empty "};
    case kOutputFileEmpty:
      return {code, "The outputfile file is empty "};
    case kInputFileInvalid:
      return {code, "The input file or path is invalid"};
    case kOutputFileInvalid:
      return {code, "The output file or path is invalid"};
    case kInvalidSelection:
      return {code, "Invalid checksum selection"};
    case kAlreadyExecuting:
      return {code, "Already executing , wait for the end or call cancel"};
    case kUserAbort:
      return {code, "User abort"};
    default:
      return {kUnexpected, "Unexpected error"};
  }
}

}  // namespace quv
