// The batch's edges that files on disk rarely reach: file times far from today, and
// descriptors handed to a caller whose table cannot take them all.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "batch/batch_abi.h"
#include "batch/batch_run.h"
#include "batch/descriptor_passing.h"

namespace quvsum {
namespace {

constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();

TEST(BatchTimes, SaturateAtTheEndsInsteadOfOverflowing) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    std::int64_t expected;
  };
  // clang-format off
  const Case cases[] = {
      {0,                      0,         0},
      {-1,                     500000000, -500000000},           // 1969, half a second before
      {1700000000,             123456789, 1700000000123456789},
      {9223372036,             854775807, kMost},                // the last time that fits
      {9223372036,             854775808, kMost},                // one nanosecond after it
      {9223372037,             0,         kMost},                // the product overflows
      {13569465600,            0,         kMost},                // the year 2400
      {kMost,                  999999999, kMost},
      {-9223372037,            999999999, kLeast + 854775807},   // 1677: the product alone
                                                                 // would not fit
      {-9223372037,            145224192, kLeast},               // the first time that fits
      {-9223372037,            145224191, kLeast},               // one nanosecond before it
      {-9223372038,            0,         kLeast},
      {kLeast,                 0,         kLeast},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s " << c.nanoseconds << " ns");
    EXPECT_EQ(Nanoseconds(c.seconds, c.nanoseconds), c.expected);
  }
}

// Files a share passes: each marked failed until its descriptor arrives, as the share marks
// it; the rest of the request is left alone by the passing.
struct Passed {
  std::vector<BatchFile> files = std::vector<BatchFile>(12);
  BatchRequest request;
  std::vector<std::uint32_t> indexes;
  std::vector<int> descriptors;

  Passed() {
    request.files = files.data();
    request.count = static_cast<std::uint32_t>(files.size());
    files[0].outcome = kBatchDone;
    for (std::uint32_t i = 2; i < files.size(); ++i) {
      indexes.push_back(i);
      descriptors.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      files[i].outcome = kBatchFailed;
      files[i].error = kNotYetReceived;
    }
  }
  ~Passed() {
    for (const int fd : descriptors) ::close(fd);
    for (const BatchFile& file : files) {
      if (file.fd >= 0) ::close(file.fd);
    }
  }
};

// Passed to a table that can take only some: those that arrive make their files streams
// again, each with its descriptor, in the order sent; the kernel drops the rest, whose files
// fail with EMFILE. None comes back as a stream that was never opened.
TEST(DescriptorPassing, WhatTheTableCannotTakeFailsItsFile) {
  int sockets[2];
  ASSERT_TRUE(OpenPassingSockets(sockets));
  Passed passed;
  ASSERT_TRUE(PassDescriptors(sockets[1], passed.indexes, passed.descriptors));
  // The table filled up to its limit but for `room` descriptors.
  constexpr std::size_t room = 4;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  for (int fd = 0; fd < 4096; ++fd) highest = ::fcntl(fd, F_GETFD) >= 0 ? fd : highest;
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(highest + 1 + room);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> filling;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filling.push_back(fd);
  for (std::size_t k = 0; k < room && !filling.empty(); ++k) {
    ::close(filling.back());
    filling.pop_back();
  }
  ReceiveDescriptors(sockets[0], passed.request);
  for (const int fd : filling) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_EQ(passed.files[0].outcome, kBatchDone);
  EXPECT_EQ(passed.files[1].outcome, kBatchNotRun);
  for (std::size_t k = 0; k < passed.indexes.size(); ++k) {
    const BatchFile& file = passed.files[passed.indexes[k]];
    SCOPED_TRACE(k);
    if (k < room) {
      EXPECT_EQ(file.outcome, kBatchNotRegular);
      EXPECT_EQ(file.error, 0);
      EXPECT_GE(file.fd, 0);
    } else {
      EXPECT_EQ(file.outcome, kBatchFailed);
      EXPECT_EQ(file.error, EMFILE);
      EXPECT_EQ(file.fd, -1);
    }
  }
  ::close(sockets[0]);
  ::close(sockets[1]);
}

// A passing that cannot be sent says why, for the share to fail its files with it.
TEST(DescriptorPassing, ASendThatFailsGivesItsErrno) {
  int sockets[2];
  ASSERT_TRUE(OpenPassingSockets(sockets));
  ::close(sockets[0]);
  Passed passed;
  errno = 0;
  EXPECT_FALSE(PassDescriptors(sockets[1], passed.indexes, passed.descriptors));
  EXPECT_EQ(errno, EPIPE);
  errno = 0;
  EXPECT_FALSE(PassDescriptors(-1, passed.indexes, passed.descriptors));
  EXPECT_EQ(errno, EBADF);
  ::close(sockets[1]);
}

}  // namespace
}  // namespace quvsum
