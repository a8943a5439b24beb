#pragma once
// Writing a whole buffer to a descriptor, through whatever short writes and interruptions.

#include <sys/types.h>

#include <cstddef>

namespace quvcli {

using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t size);

// False, with errno set (ENOSPC when the descriptor took nothing), when the buffer could not
// all be written. `write` is the call that writes: ::write unless the caller needs another.
bool WriteAll(int fd, const char* data, std::size_t size, WriteCall write = nullptr);

}  // namespace quvcli
