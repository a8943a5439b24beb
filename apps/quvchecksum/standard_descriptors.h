#pragma once
// Descriptors 0, 1 and 2 may have been closed when the command was started; the files the
// command opens next would then take their places, and lines and messages would be written
// into a file being read. GuardStandardDescriptors, called first in main, puts /dev/null in
// each place that is free, as a placeholder. Standard input's is never read (it is noted as
// closed, and "-" then fails with EBADF, as sha256sum's does); standard output's is open for
// reading only, so that every line written to it fails with EBADF, as on a closed
// descriptor; standard error's takes the messages nobody can see.

namespace quvcli {

void GuardStandardDescriptors();

// Standard input was closed when the command started.
bool StandardInputClosed();

}  // namespace quvcli
