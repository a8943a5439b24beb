#pragma once
// The FILE operands of quvchecksum as the list of inputs to compute, with -r walking folders.
//
// For the compute command (not -c, whose names come from sum files). Entries come in a fixed
// order, one call of `visit` each, as the walk reaches them, so that a large tree starts
// being hashed at once and two runs give the same lines:
//
//   - without -r every name is an entry unchanged (a folder then fails as any unreadable
//     input does, where it is computed);
//   - with -r a name that is a folder (also through a symbolic link: the user named it) is
//     replaced by the regular files below it, depth first, the names of each folder sorted
//     bytewise (strcmp, whatever the locale). Names are written as find writes them: the
//     operand, a slash unless it already ends in one, then the path below it ("d" and "d/"
//     give "d/a", "./d" gives "./d/a").
//   - inside a walk only regular files and symbolic links to regular files are entries. A link
//     to a folder is not followed, nor are links to anything else; FIFOs, sockets and devices
//     are left out, as `find -type f` leaves them out (a FIFO would wait for a writer).
//   - a folder that cannot be opened or read is an entry with its errno; the walk goes on.
//
// Folders are opened below their parent's descriptor with O_NOFOLLOW | O_DIRECTORY, so a
// folder replaced by a symbolic link while the walk runs is never walked through. The files
// themselves are opened later, by name, where they are computed.
//
// The walk takes neither stack nor a descriptor per level: the folders on the way down are a
// list on the heap, each with its sorted names still to walk, and only the operand's folder
// and the nearest levels keep their descriptors. A folder whose descriptor was closed is
// opened again on the way back up, by ".." from the folder below it or else by its names from
// the nearest open folder above it, and walked on only if it is the same folder (device and
// inode) as when the walk first opened it; otherwise it is a failed entry (kFolderChanged)
// and the walk goes on after it. Names may be longer than PATH_MAX: every folder is opened
// relative to a descriptor.
//
// The compute command visits the entries and hashes them in this order, writing a message
// for each failed entry where a line would have stood; a worker pool that hands files out
// keeps that order through WalkEntry's position in the sequence.

#include <functional>
#include <string>
#include <vector>

namespace quvcli {

struct WalkEntry {
  std::string name;  // as it is to be printed; "-" is standard input
  int error = 0;     // 0: an input to compute; else the errno of a folder that failed,
                     // or kFolderChanged
};

// The error of a folder that was moved or replaced while the walk was below it.
constexpr int kFolderChanged = -1;

// The message for a failed entry, without the program's name: "NAME: cannot read the
// folder: REASON", with NAME quoted for a shell as in every other message.
std::string WalkFailureMessage(const WalkEntry& entry);

// Visits the entries for `names` in order; stops early, returning false, when `visit`
// returns false (e.g. after a stop signal), else returns true.
bool WalkArguments(const std::vector<std::string>& names, bool recursive,
                   const std::function<bool(const WalkEntry& entry)>& visit);

// All entries at once, for callers that want the count first (a progress bar over a run).
std::vector<WalkEntry> ExpandArguments(const std::vector<std::string>& names, bool recursive);

}  // namespace quvcli
