#pragma once
// Where the control keeps its engine copy for the effective user, for messages that tell a
// user what could not be loaded and from where.

#include <string>

#include "quvchecksum/Export.h"

namespace quv {

// The folder of the engine copy, ending with "/": the one the last deployment in this process
// chose, else the user's preferred one.
QUVCHECKSUM_API std::string EngineCopyFolder();

// Why the engine could not be set up or loaded the last time this process tried (the
// system's error text, the loader's message); empty after a success and before any.
QUVCHECKSUM_API std::string EngineFailureReason();

}  // namespace quv
