#pragma once
// The user's private folder, below which the engine copy lies: where it may be, and how a
// folder is reached and judged before anything is created in it or loaded from it.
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

// The folder for temporary files, ending with "/": $TMPDIR where absolute, else /tmp.
std::string TemporaryFolder();

// The folders that may hold the user's private folder for the engine, in order, each ending
// with "/": $XDG_RUNTIME_DIR, $XDG_CACHE_HOME, the home folder's .cache (the home from $HOME,
// else from the password database), each where set to an absolute path; then, for users
// whose home cannot be written, quvchecksum-EUID in the temporary folder.
std::vector<std::string> PrivateFolderCandidates();

// True when `info` belongs to the effective user and nobody else may write to it.
bool OwnedAndNotShared(const struct stat& info);

// Opens the folder `name` relative to `parent`, not following a symbolic link, and keeps it
// only when it is a real folder of the user's own. Invalid otherwise, with errno telling why
// (EPERM for a folder that is not private).
FileDescriptor OpenPrivateFolderAt(int parent, const std::string& name);

struct PrivateFolder {
  std::string path;  // ending with "/"
  FileDescriptor descriptor;
};

// The absolute folder `path`, reached from "/" one name at a time with descriptors and every
// missing folder created (mode 0700 whatever the umask), kept only when it is a private
// folder of the user's own. On the way, every folder and symbolic link must belong to root or
// to the effective user: a link is followed only then (at most 32 of them), and a folder that
// another user controls is never entered, so nobody else can steer the walk. Nothing when
// that fails, with `reason` telling why.
std::optional<PrivateFolder> OpenBaseFolder(const std::string& path, std::string& reason);

// A private folder of the user's own beside the fixed temporary candidate, for when that name
// is held by another user or cannot be used: an earlier one of the user's own
// (quvchecksum-EUID-XXXXXX in the temporary folder, judged like any candidate) when there is
// one, else a new one of an unguessable name, created 0700. Nothing when neither can be had,
// with `reason` telling why.
std::optional<PrivateFolder> OpenUniqueTemporaryFolder(std::string& reason);

}  // namespace quv::deployment
