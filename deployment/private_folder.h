#pragma once
// The user's private folder, below which the engine copy lies: where it may be, and how a
// folder is judged before anything is created in it or loaded from it.
//
// Judgements are made on descriptors (fstat of what was just opened), never on a path
// checked earlier, so another process that swaps a file or a folder between a check and its
// use gains nothing. In a process with raised privileges (a setuid host) nothing is taken
// from the environment.

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "system_calls.h"

namespace quv::deployment {

// The variable `name`, unless the process runs with raised privileges.
const char* TrustedVariable(const char* name);

// The folders that may hold the user's private folder for the engine, in order, each ending
// with "/": $XDG_RUNTIME_DIR, $XDG_CACHE_HOME, the home folder's .cache (the home from $HOME,
// else from the password database), each where set to an absolute path; then, for users
// whose home cannot be written, quvchecksum-EUID in $TMPDIR (else /tmp).
std::vector<std::string> PrivateFolderCandidates();

// True when `info` belongs to the effective user and nobody else may write to it.
bool OwnedAndNotShared(const struct stat& info);

// Opens the folder `name` relative to `parent` (or the path `name` when `parent` is
// AT_FDCWD), not following a symbolic link, and keeps it only when it is a real folder of the
// user's own. Invalid otherwise, with errno telling why (EPERM for a folder that is not
// private).
FileDescriptor OpenPrivateFolderAt(int parent, const std::string& name);

struct PrivateFolder {
  std::string path;  // ending with "/"
  FileDescriptor descriptor;
};

// The first candidate that is, or could be made, a private folder of the user's: a missing
// one is created (every missing folder on its path, mode 0700); one that exists but is not
// the user's own is skipped.
std::optional<PrivateFolder> OpenPrivateFolder();

}  // namespace quv::deployment
