#pragma once
// The command's standard output, written so that every write(2) ends at a line end. Several
// commands that share one pipe (`find ... | xargs -P 4 quvchecksum -a md5 > pipe`) then
// never mix their lines inside a line, as the lines of parallel md5sums do not mix.
//
// Into a pipe or a socket a write holds at most PIPE_BUF bytes, which the kernel writes in
// one piece whatever other writers do; elsewhere (a regular file, /dev/null) it may hold
// kFileWrite bytes. Each write holds as many whole lines as fit. A line longer than the limit
// (a very long name) is written alone, in one call, as nothing can make it atomic. A terminal
// keeps the stream stdio gives it: a write per line.

#include <cstddef>
#include <cstdio>

#include "write_all.h"

namespace quvcli {

// The most one write holds into a regular file or anything else that is not a pipe.
constexpr std::size_t kFileWrite = 64 * 1024;

// What one write may hold on `fd`: PIPE_BUF for a pipe or a socket, kFileWrite for anything
// else; 0 for a terminal, which is written a line at a time.
std::size_t WholeLineLimit(int fd);

// A stream on `fd`, which it owns, whose writes each hold whole lines ending in `lineEnd`,
// at most `limit` bytes of them (a longer line alone); with `limit` 0, the line-buffered
// stream of stdio. `write` is the call that writes: ::write unless the caller needs another.
// nullptr, with errno set, when no stream could be made.
std::FILE* OpenWholeLines(int fd, char lineEnd, std::size_t limit, WriteCall write = nullptr);

// Writes what `stream` holds, a last line without its end included, and closes it. False,
// with errno set, when anything written to the stream could not be written.
bool CloseWholeLines(std::FILE* stream);

}  // namespace quvcli
