/*
 * Gives each error number its fixed report text, and checks at compile time that the C interface's
 * error constants equal the control's own numbers. Any code outside the listed cases is reported
 * as the unexpected error.
 */
#include "error_codes.h"

#include <algorithm>

#include "quvchecksum/quvchecksum.h"

namespace quv {

// The C interface names the same numbers.
constexpr std::int32_t kCNames[][2] = {
    {QUVCHECKSUM_ERROR_SAME_INPUT_AND_OUTPUT, kSameInputAndOutput},
    {QUVCHECKSUM_ERROR_INPUT_FILE_EMPTY, kInputFileEmpty},
    {QUVCHECKSUM_ERROR_OUTPUT_FILE_EMPTY, kOutputFileEmpty},
    {QUVCHECKSUM_ERROR_INPUT_FILE_INVALID, kInputFileInvalid},
    {QUVCHECKSUM_ERROR_OUTPUT_FILE_INVALID, kOutputFileInvalid},
    {QUVCHECKSUM_ERROR_INVALID_SELECTION, kInvalidSelection},
    {QUVCHECKSUM_ERROR_ALREADY_EXECUTING, kAlreadyExecuting},
    {QUVCHECKSUM_ERROR_USER_ABORT, kUserAbort},
    {QUVCHECKSUM_ERROR_UNEXPECTED, kUnexpected},
    {QUVCHECKSUM_ERROR_FOLDER, kFolderError},
    {QUVCHECKSUM_ERROR_DEPLOYMENT, kUnexpectedError},
};
// Compilation fails if any pair differs, so the two sets of names cannot drift apart.
static_assert(std::ranges::all_of(kCNames, [](const auto& pair) { return pair[0] == pair[1]; }),
              "QUVCHECKSUM_ERROR_... differ from quv::ControlError");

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
    // Every other code falls here, kFolderError and kUnexpectedError included, and the number
    // itself is replaced by kUnexpected rather than kept.
    default:
      return {kUnexpected, "Unexpected error"};
  }
}

}  // namespace quv
