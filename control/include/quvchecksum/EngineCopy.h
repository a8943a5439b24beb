#pragma once
// Where the control keeps its engine copy for the effective user, for messages that tell a
// user what could not be loaded and from where.

#include <string>

#include "quvchecksum/Export.h"

namespace quv {

// The folder of the engine copy as the control would choose it now, ending with "/"; empty
// when the user has no private folder that can hold it.
QUVCHECKSUM_API std::string EngineCopyFolder();

}  // namespace quv
