#pragma once
// The error numbers that reach a host, by name. The C interface gives the same numbers as
// QUVCHECKSUM_ERROR_... (quvchecksum.h).
//
// Through the ErrorCode event (QUVChecksumEvents::ErrorCode), with a fixed English
// description each; the method that raised it then returns its empty result:
//
//   number  name                 description (exact, blanks included)
//   2       kSameInputAndOutput  "The input file is the same as the output"   (never raised)
//   3       kInputFileEmpty      "The input file is empty "                    (one trailing blank)
//   4       kOutputFileEmpty     "The outputfile file is empty "               (never raised)
//   5       kInputFileInvalid    "The input file or path is invalid"
//   6       kOutputFileInvalid   "The output file or path is invalid"          (never raised)
//   7       kInvalidSelection    "Invalid checksum selection"
//   8       kAlreadyExecuting    "Already executing , wait for the end or call cancel"
//   9       kUserAbort           "User abort"
//   255     kUnexpected          "Unexpected error"                            (never raised)
//
// 3: the file methods and NewCheckSumFile were given the empty path. 5: the file cannot be
// opened and read (missing, a folder, no permission, a path holding a NUL, longer than
// PATH_MAX). 7: NewCheckSumFile's selection names no algorithm. 8: the engine runs a
// background job (the process has one engine and one job, whichever control started it).
// 9: raised by a tick of the control when its background job ended without a checksum:
// cancelled, or its file could not be read to the end.
//
// Thrown as quv::ComponentError (ComponentError.h) by the calls that need the engine, when it
// cannot be deployed; no event is raised for them:
//
//   70      kFolderError         the engine's private folder cannot be created, or is not
//                                the user's own (description: "Unable to create the
//                                destination folder " and the folder)
//   5001    kUnexpectedError     any other failure to write or check the engine

#include <cstdint>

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

inline constexpr std::int32_t kFolderError = 70;
inline constexpr std::int32_t kUnexpectedError = 5001;

}  // namespace quv
