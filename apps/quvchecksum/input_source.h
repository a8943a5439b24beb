#pragma once
// What the control is given for one FILE operand of quvchecksum.
//
// The control opens files by path, and opens a file once for its check and once more for
// each algorithm (seven times with --all). Standard input is not a path, and most of what it
// can be (a pipe, a terminal, a socket) gives its bytes once only; what is left of it starts
// at its current offset. sha256sum reads it from there, once, and so does this command:
//
//   - a regular file at offset 0 is given as /proc/self/fd/0, which opens that very file
//     (named or not) from its start; standard input is then moved to its end, as reading it
//     would have left it, so that a second "-" finds nothing more;
//   - anything else is read once, from where it stands, into a private copy: an unlinked
//     file of the user's in $TMPDIR (else /tmp), or a memfd when no file can be made there,
//     given as /proc/self/fd/N.
//
// A named FIFO (`<(command)`, /dev/stdin on a pipe) gives its bytes once as well and is
// copied the same way, and so is a regular file of size 0 that has bytes (a /proc file). Other names go to the control unchanged.

//
// A regular file, named or standard input, is opened here and given as /proc/self/fd/N as
// well: the control then reads the very file whose state was taken when it was opened, and
// Changed() tells, after the read, whether someone wrote to it, truncated it, touched it or
// changed its mode meanwhile (tar's "file changed as we read it"). A digest of such a read
// may mix old and new bytes and is not one the file ever had.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quvcli {

class PreparedInput {
 public:
  // `ownedFd` is closed with the input: the copy that `path` names.
  PreparedInput(std::string path, std::uint64_t size, int ownedFd = -1);
  // The regular file open on `fd` as it was when opened (`opened`, its fstat then), given as
  // /proc/self/fd/`fd`; `owned`: the input closes `fd`.
  static PreparedInput Watched(int fd, const struct stat& opened, bool owned);
  PreparedInput(PreparedInput&& other) noexcept;
  PreparedInput& operator=(PreparedInput&& other) noexcept;
  ~PreparedInput();

  const std::string& path() const { return path_; }
  // Bytes, for the progress bar: a regular file's size or the copy's; 0 when not known.
  std::uint64_t size() const { return size_; }

  // A watched file's size, modification or change time, device or inode differ now from
  // when it was opened. Never for a private copy or a name that goes to the control as is.
  bool Changed() const;
  // A regular file opened here and watched, as opposed to a copy or a name.
  bool IsWatched() const { return watchedFd_ >= 0; }

 private:
  std::string path_;
  std::uint64_t size_;
  int ownedFd_;
  int watchedFd_ = -1;
  struct stat opened_ = {};
};

// A regular file that says its size is 0 but gives bytes: the pseudo-files of /proc and
// /sys, and some FUSE files. Each read of one may give other bytes, and its size and times
// stay the same, so it is read once, into a copy, as a FIFO is.
bool HoldsMoreThanItsSize(int fd, const struct stat& info);

// Descriptors 0, 1 and 2 may have been closed when the command was started; the files the
// command opens next would then take their places, and lines and messages would be written
// into a file being read or copied. Called first in main: it puts /dev/null in each place
// that is free, as a placeholder. Standard input's is never read (it is noted as closed);
// standard output's is open for reading only, so that every line written to it fails with
// EBADF, as on a closed descriptor; standard error's takes the messages nobody can see.
void GuardStandardDescriptors();

// A descriptor to read `name` from as a stream, once, as it comes: standard input ("-") that
// is no regular file at offset 0 (a pipe, socket or terminal, or a file read on from where
// it stands), or a named FIFO, opened here (waiting for a writer, as sha256sum does).
// kNotAStream: `name` is to be prepared as a file (PrepareInput), which also says what is
// wrong with a closed or unreadable standard input. kStreamFailed: a FIFO could not be
// opened, and a message on standard error says why. `owned`: the caller closes the
// descriptor.
inline constexpr int kNotAStream = -1;
inline constexpr int kStreamFailed = -2;
int OpenAsStream(const std::string& name, bool& owned);

// The input for `name` ("-" is standard input). `progress`: draw a line on standard error
// while a copy grows past 16 MiB, with `label`. Nothing, after a message on standard error
// that names the input, when it cannot be read or copied; nothing, silently, when a stop
// signal came while it was being copied (PendingStopSignal() then says which).
std::optional<PreparedInput> PrepareInput(const std::string& name, bool progress,
                                          const std::string& label);

}  // namespace quvcli
