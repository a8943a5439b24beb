#pragma once
// Descriptors handed from a thread with a descriptor table of its own to the caller's table,
// through a pair of AF_UNIX sockets (SCM_RIGHTS): a batch's thread that opened a FIFO for the
// caller must not close it unread, and its own table ends with it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "batch_abi.h"

namespace quvsum {

// The most descriptors one PassDescriptors call sends (one message).
inline constexpr std::size_t kMostPassedDescriptors = 64;

// A socket pair for passing: [0] receives on the caller's table, [1] sends. False (and both
// -1) when none can be had.
bool OpenPassingSockets(int (&sockets)[2]);

// Sends `descriptors` (at most kMostPassedDescriptors), each with the index of its file in the
// request, without waiting. The sender still closes its own; false when nothing was sent.
bool PassDescriptors(int socket, const std::vector<std::uint32_t>& indexes,
                     const std::vector<int>& descriptors);

// Takes every message waiting on `socket` and puts each descriptor in BatchFile::fd of its
// file (a kBatchNotRegular file without one); closes any descriptor that has no such place.
void ReceiveDescriptors(int socket, BatchRequest& request);

}  // namespace quvsum
