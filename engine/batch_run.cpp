#include "batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "checksum32.h"
#include "hex_text.h"
#include "md5.h"
#include "sha1.h"
#include "sha256.h"

namespace quvsum {
namespace {

constexpr std::size_t kReadBytes = 1 << 20;

std::mutex batchLock;

// Selector - 1 of each algorithm, as batch_abi.h numbers them.
enum : unsigned { kAdler32, kCrc32, kSha256, kSha1, kMd5, kMd5_32, kQuv32 };

bool Asked(std::uint32_t algorithms, unsigned index) {
  return (algorithms & (1u << index)) != 0;
}

// The running states of every algorithm asked, for one file.
class FileDigests {
 public:
  explicit FileDigests(std::uint32_t algorithms) : algorithms_(algorithms) {
    Md5Init(md5_);
    Sha1Init(sha1_);
    Sha256Init(sha256_);
  }

  void Feed(const std::uint8_t* data, std::uint32_t length) {
    if (Asked(algorithms_, kAdler32)) adler32_ = Adler32Update(adler32_, data, length);
    if (Asked(algorithms_, kCrc32)) crc32_ = Crc32Update(crc32_, data, length);
    if (Asked(algorithms_, kQuv32)) quv32_ = Quv32Update(quv32_, data, length);
    if (Asked(algorithms_, kSha256)) Sha256Update(sha256_, data, length);
    if (Asked(algorithms_, kSha1)) Sha1Update(sha1_, data, length);
    if (Asked(algorithms_, kMd5) || Asked(algorithms_, kMd5_32)) Md5Update(md5_, data, length);
  }

  void Finish(BatchFile& file) {
    if (Asked(algorithms_, kAdler32)) FormatHex32(adler32_, file.digests[kAdler32]);
    if (Asked(algorithms_, kCrc32)) FormatHex32(crc32_, file.digests[kCrc32]);
    if (Asked(algorithms_, kQuv32)) FormatHex32(quv32_, file.digests[kQuv32]);
    std::uint8_t digest[kSha256DigestBytes];
    if (Asked(algorithms_, kSha256)) {
      Sha256Final(sha256_, digest);
      FormatHexBytes(digest, kSha256DigestBytes, file.digests[kSha256]);
    }
    if (Asked(algorithms_, kSha1)) {
      Sha1Final(sha1_, digest);
      FormatHexBytes(digest, kSha1DigestBytes, file.digests[kSha1]);
    }
    if (Asked(algorithms_, kMd5) || Asked(algorithms_, kMd5_32)) {
      char text[kDigestTextBytes];
      Md5Final(md5_, digest);
      FormatHexBytes(digest, kMd5DigestBytes, text);
      if (Asked(algorithms_, kMd5)) std::memcpy(file.digests[kMd5], text, 33);
      if (Asked(algorithms_, kMd5_32)) {
        std::memcpy(file.digests[kMd5_32], text, 8);
        file.digests[kMd5_32][8] = '\0';
      }
    }
  }

 private:
  std::uint32_t algorithms_;
  std::uint32_t adler32_ = kAdler32Start;
  std::uint32_t crc32_ = kCrc32Start;
  std::uint32_t quv32_ = kQuv32Start;
  Md5Context md5_;
  Sha1Context sha1_;
  Sha256Context sha256_;
};

std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

bool SameFile(const struct stat& before, const struct stat& after) {
  return before.st_dev == after.st_dev && before.st_ino == after.st_ino &&
         before.st_size == after.st_size &&
         Nanoseconds(before.st_mtim) == Nanoseconds(after.st_mtim) &&
         Nanoseconds(before.st_ctim) == Nanoseconds(after.st_ctim);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads and digests one file of the request.
void RunFile(BatchRequest& request, BatchFile& file, std::uint8_t* buffer) {
  const auto fail = [&file](int error) {
    file.outcome = kBatchFailed;
    file.error = error;
  };
  if (file.path == nullptr) return fail(ENOENT);
  // A look by name first: opening a FIFO, even for an instant, would let a writer that waits
  // for a reader in, and what it wrote would be lost with this descriptor. The descriptor
  // opened next is judged again, should a FIFO have taken the name since.
  struct stat named;
  if (::stat(file.path, &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
    file.outcome = kBatchNotRegular;
    return;
  }
  // O_NONBLOCK: a FIFO without a writer must not hold the batch; a regular file reads as it
  // would without it, except the pseudo-files that answer EAGAIN (cleared below).
  int fd;
  do {
    fd = ::open(file.path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(errno);
  const Descriptor descriptor(fd);
  struct stat opened;
  if (::fstat(fd, &opened) != 0) return fail(errno);
  file.device = opened.st_dev;
  file.inode = opened.st_ino;
  file.modifiedNs = Nanoseconds(opened.st_mtim);
  file.changedNs = Nanoseconds(opened.st_ctim);
  if (S_ISDIR(opened.st_mode)) return fail(EISDIR);
  if (!S_ISREG(opened.st_mode)) {
    file.outcome = kBatchNotRegular;
    return;
  }
  const auto size = static_cast<std::uint64_t>(opened.st_size);
  if (request.largeFrom != 0 && size >= request.largeFrom) {
    file.outcome = kBatchLarge;
    file.size = size;
    return;
  }

  FileDigests digests(request.algorithms);
  std::uint64_t read = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, kReadBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ::fcntl(fd, F_SETFL, 0) == 0) {
      continue;
    }
    if (got < 0) return fail(errno);
    if (got == 0) break;
    digests.Feed(buffer, static_cast<std::uint32_t>(got));
    read += static_cast<std::uint64_t>(got);
    if (request.bytesDone != nullptr) {
      std::atomic_ref<std::uint64_t>(*request.bytesDone)
          .fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    }
    // A regular file that gave less than asked once its size is reached has ended: the
    // read that would only confirm it is saved. A size of 0 says nothing, so such a file
    // (a /proc file) is read until a read gives nothing.
    if (size > 0 && static_cast<std::size_t>(got) < kReadBytes && read >= size) break;
  }
  struct stat after;
  if (::fstat(fd, &after) != 0) return fail(errno);
  file.size = read;
  digests.Finish(file);
  file.outcome = SameFile(opened, after) ? kBatchDone : kBatchChanged;
}

}  // namespace

std::int32_t BatchRun(void* text1) {
  auto* request = static_cast<BatchRequest*>(text1);
  if (request == nullptr || request->version != kBatchVersion ||
      (request->algorithms & kBatchAllAlgorithms) == 0 ||
      (request->algorithms & ~kBatchAllAlgorithms) != 0 ||
      (request->files == nullptr && request->count != 0)) {
    return kBatchRunRefused;
  }
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kReadBytes]);
  std::lock_guard one(batchLock);
  const auto cancelled = [request] {
    return request->cancel != nullptr &&
           std::atomic_ref<std::int32_t>(*request->cancel).load(std::memory_order_relaxed) != 0;
  };
  for (std::uint32_t i = 0; i < request->count; ++i) {
    BatchFile& file = request->files[i];
    file.outcome = kBatchNotRun;
    file.error = 0;
    file.size = 0;
  }
  for (std::uint32_t i = 0; i < request->count; ++i) {
    if (cancelled()) return kBatchRunCancelled;
    if (!buffer) {
      request->files[i].outcome = kBatchFailed;
      request->files[i].error = ENOMEM;
      continue;
    }
    RunFile(*request, request->files[i], buffer.get());
  }
  return kBatchRunDone;
}

}  // namespace quvsum
