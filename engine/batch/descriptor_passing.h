#pragma once
// Descriptors handed from a thread with a descriptor table of its own to the caller's table,
// through a pair of AF_UNIX sockets (SCM_RIGHTS): a batch's thread that opened a FIFO for the
// caller must not close it unread, and its own table ends with it.

#include <cerrno>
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

// The error of a passed file whose descriptor never reached the caller's table for a reason
// the receiving cannot name.
inline constexpr int kNotYetReceived = EPROTO;

// Sends `descriptors` (at most kMostPassedDescriptors), each with the index of its file in the
// request, without waiting. The sender still closes its own; false, with errno, when nothing
// was sent.
bool PassDescriptors(int socket, const std::vector<std::uint32_t>& indexes,
                     const std::vector<int>& descriptors);

// Takes every message waiting on `socket`. The sender marks each file it passes kBatchFailed
// (kNotYetReceived) without a descriptor; each descriptor that arrives makes its file
// kBatchNotRegular again with BatchFile::fd set. One that the kernel dropped because this
// table was full (MSG_CTRUNC) leaves its file failed with EMFILE. A descriptor with no such
// place is closed.
void ReceiveDescriptors(int socket, BatchRequest& request);

}  // namespace quvsum
