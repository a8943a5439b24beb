#pragma once

namespace quvsum {

// "getnamea": writes the full path of the loaded object named "quvsum.quv", or else of the
// process's executable, into `output` (at most 254 characters and a NUL); "no work" when
// no path can be had or it does not fit.
void GetModuleName(void* output);

}  // namespace quvsum
