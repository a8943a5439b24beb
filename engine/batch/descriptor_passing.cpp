/*
 * Moves descriptors into the caller's table over a socket pair. PassDescriptors sends up to
 * kMostPassedDescriptors descriptors in one message whose bytes are their files' indexes.
 * ReceiveDescriptors drains every waiting message and hands each descriptor to the file its index
 * names. Neither side blocks (MSG_DONTWAIT), so receiving ends once the socket is empty.
 */
#include "descriptor_passing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quvsum {

bool OpenPassingSockets(int (&sockets)[2]) {
  // Messages keep their bounds, and a descriptor always arrives with its indexes.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) == 0) return true;
  sockets[0] = sockets[1] = -1;
  return false;
}

bool PassDescriptors(int socket, const std::vector<std::uint32_t>& indexes,
                     const std::vector<int>& descriptors) {
  if (socket < 0 || descriptors.empty() || descriptors.size() > kMostPassedDescriptors ||
      indexes.size() != descriptors.size()) {
    // A negative socket gives EBADF; any other bad call gives EINVAL, such as no descriptors or
    // three indexes for two descriptors.
    errno = socket < 0 ? EBADF : EINVAL;
    return false;
  }
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostPassedDescriptors)] = {};
  iovec data{const_cast<std::uint32_t*>(indexes.data()), indexes.size() * sizeof(std::uint32_t)};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  // The buffer fits the most descriptors, but the length given covers only those sent: two
  // descriptors give CMSG_SPACE(8).
  message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
  std::memcpy(CMSG_DATA(rights), descriptors.data(), sizeof(int) * descriptors.size());
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a closed peer into EPIPE rather than SIGPIPE. Only EINTR is retried;
    // EAGAIN returns false with errno set.
    sent = ::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return false;
  if (sent != static_cast<ssize_t>(data.iov_len)) {
    errno = EMSGSIZE;  // a packet goes whole or not at all; never seen
    return false;
  }
  return true;
}

void ReceiveDescriptors(int socket, BatchRequest& request) {
  for (;;) {
    std::uint32_t indexes[kMostPassedDescriptors];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostPassedDescriptors)];
    iovec data{indexes, sizeof(indexes)};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t got;
    do {
      got = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return;  // EAGAIN: every message taken
    // The index count comes from the byte count: 12 bytes give 3 indexes.
    const std::size_t indexCount = static_cast<std::size_t>(got) / sizeof(std::uint32_t);
    const auto awaiting = [&](std::size_t i) -> BatchFile* {
      if (i >= indexCount || indexes[i] >= request.count) return nullptr;
      BatchFile& file = request.files[indexes[i]];
      // Only a file still failed and without a descriptor takes one, so a repeated index closes
      // the later descriptor.
      return file.outcome == kBatchFailed && file.fd < 0 ? &file : nullptr;
    };
    // The descriptors arrive in the order sent; where the table could take no more, the
    // kernel installs the first ones and drops the rest.
    std::size_t arrived = 0;
    for (cmsghdr* rights = CMSG_FIRSTHDR(&message); rights != nullptr;
         rights = CMSG_NXTHDR(&message, rights)) {
      if (rights->cmsg_level != SOL_SOCKET || rights->cmsg_type != SCM_RIGHTS) continue;
      // The number of ints in this header: a cmsg_len of CMSG_LEN(8) gives 2.
      const std::size_t count = (rights->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i, ++arrived) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(rights) + i * sizeof(int), sizeof(int));
        if (BatchFile* file = awaiting(arrived)) {
          file->outcome = kBatchNotRegular;
          file->error = 0;
          file->fd = fd;
        } else {
          ::close(fd);
        }
      }
    }
    if ((message.msg_flags & MSG_CTRUNC) == 0) continue;
    // Under MSG_CTRUNC, indexes past those that arrived get EMFILE. With 5 indexes and 3 arrivals,
    // indexes[3] and indexes[4] are marked.
    for (std::size_t i = arrived; i < indexCount; ++i) {
      if (BatchFile* file = awaiting(i)) file->error = EMFILE;
    }
  }
}

}  // namespace quvsum
