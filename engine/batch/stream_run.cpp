#include "stream_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "batch_reader.h"
#include "batch_run.h"
#include "algorithms/checksum32.h"
#include "algorithms/hex_text.h"
#include "algorithms/md5.h"
#include "algorithms/sha1.h"
#include "algorithms/sha256.h"

namespace quvsum {
namespace {

constexpr std::size_t kChunkBytes = 1 << 20;
constexpr std::size_t kChunkCount = 4;
constexpr int kWaitSliceMs = 50;

// Picoseconds per byte of each algorithm's usual path here, to share them out fairly.
constexpr std::array<unsigned, kBatchAlgorithms> kCost = {
    /*adler32*/ 80, /*crc32*/ 60, /*sha-256*/ 620, /*sha-1*/ 550,
    /*md5*/ 1330,   /*md5_32*/ 0, /*quv32*/ 120};

// Algorithms that cost less than the copy of their bytes out of the page cache (the 32-bit
// sums) are digested on the reading thread, a read of kHereBytes at a time, while those
// bytes are still in its core's cache: handing them to another core would cost more than
// their digest (measured here: CRC-32 4.5 GB/s on two threads, 4.9 on one).
constexpr unsigned kCopyBoundCost = 300;
constexpr std::size_t kHereBytes = std::size_t{256} << 10;

bool CopyBound(std::uint32_t algorithms) {
  unsigned cost = 0;
  for (unsigned i = 0; i < kBatchAlgorithms; ++i) {
    if ((algorithms >> i & 1) != 0) cost += kCost[i];
  }
  return cost <= kCopyBoundCost;
}

// The algorithms that one thread digests, with their running states.
class Share {
 public:
  explicit Share(std::uint32_t algorithms) : algorithms_(algorithms) {
    Md5Init(md5_);
    Sha1Init(sha1_);
    Sha256Init(sha256_);
  }

  void Feed(const std::uint8_t* data, std::uint32_t length) {
    if (Has(kBatchAdler32)) adler32_ = Adler32Update(adler32_, data, length);
    if (Has(kBatchCrc32)) crc32_ = Crc32Update(crc32_, data, length);
    if (Has(kBatchQuv32)) quv32_ = Quv32Update(quv32_, data, length);
    if (Has(kBatchSha256)) Sha256Update(sha256_, data, length);
    if (Has(kBatchSha1)) Sha1Update(sha1_, data, length);
    if (Has(kBatchMd5) || Has(kBatchMd5_32)) Md5Update(md5_, data, length);
  }

  void Finish(BatchFile& file) {
    if (Has(kBatchAdler32)) FormatHex32(adler32_, file.digests[kBatchAdler32]);
    if (Has(kBatchCrc32)) FormatHex32(crc32_, file.digests[kBatchCrc32]);
    if (Has(kBatchQuv32)) FormatHex32(quv32_, file.digests[kBatchQuv32]);
    std::uint8_t digest[kSha256DigestBytes];
    if (Has(kBatchSha256)) {
      Sha256Final(sha256_, digest);
      FormatHexBytes(digest, kSha256DigestBytes, file.digests[kBatchSha256]);
    }
    if (Has(kBatchSha1)) {
      Sha1Final(sha1_, digest);
      FormatHexBytes(digest, kSha1DigestBytes, file.digests[kBatchSha1]);
    }
    if (Has(kBatchMd5) || Has(kBatchMd5_32)) {
      Md5Final(md5_, digest);
      WriteMd5Texts(digest, algorithms_, file);
    }
  }

 private:
  bool Has(unsigned index) const { return (algorithms_ & (1u << index)) != 0; }

  std::uint32_t algorithms_;
  std::uint32_t adler32_ = kAdler32Start;
  std::uint32_t crc32_ = kCrc32Start;
  std::uint32_t quv32_ = kQuv32Start;
  Md5Context md5_;
  Sha1Context sha1_;
  Sha256Context sha256_;
};

// The algorithms of `algorithms` in at most `count` shares of about equal cost, costliest
// first; MD5_32 rides with MD5, which it is part of.
std::vector<std::uint32_t> ShareOut(std::uint32_t algorithms, std::size_t count) {
  const std::uint32_t md5 = 1u << kBatchMd5, md5_32 = 1u << kBatchMd5_32;
  // MD5_32 is MD5's first digits: it rides with MD5, which carries it when asked alone.
  const std::uint32_t work = (algorithms & ~md5_32) | ((algorithms & md5_32) != 0 ? md5 : 0);
  std::vector<unsigned> order;
  for (unsigned i = 0; i < kBatchAlgorithms; ++i) {
    if ((work & (1u << i)) != 0) order.push_back(i);
  }
  std::ranges::sort(order, [](unsigned a, unsigned b) { return kCost[a] > kCost[b]; });
  std::vector<std::uint32_t> shares(std::min(count, order.size()), 0);
  std::vector<unsigned> loads(shares.size(), 0);
  for (const unsigned index : order) {
    const auto least = static_cast<std::size_t>(std::ranges::min_element(loads) - loads.begin());
    shares[least] |= 1u << index;
    loads[least] += kCost[index];
  }
  for (std::uint32_t& share : shares) {
    if ((share & md5) != 0) share = (share & ~md5) | (algorithms & (md5 | md5_32));
  }
  return shares;
}


// The chunks that the reading thread fills and every share digests, in order. A chunk is
// filled again once every share is done with it.
class ChunkRing {
 public:
  explicit ChunkRing(std::size_t readers) : readers_(readers) {}

  // The next chunk to fill, once no share needs it; null when the run is over.
  std::uint8_t* Free() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return pending_[filled_ % kChunkCount] == 0; });
    return data_[filled_ % kChunkCount].get();
  }
  void Filled(std::size_t length) {
    {
      std::lock_guard hold(lock_);
      lengths_[filled_ % kChunkCount] = length;
      pending_[filled_ % kChunkCount] = readers_;
      ++filled_;
    }
    changed_.notify_all();
  }
  void End() {
    {
      std::lock_guard hold(lock_);
      ended_ = true;
    }
    changed_.notify_all();
  }

  // The share's chunk `index` (its n-th): its bytes, or null once the stream has no more.
  const std::uint8_t* Take(std::size_t index, std::size_t& length) {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return index < filled_ || ended_; });
    if (index >= filled_) return nullptr;
    length = lengths_[index % kChunkCount];
    return data_[index % kChunkCount].get();
  }
  void Done(std::size_t index) {
    bool free;
    {
      std::lock_guard hold(lock_);
      free = --pending_[index % kChunkCount] == 0;
    }
    if (free) changed_.notify_all();
  }

  bool Allocate() {
    for (auto& chunk : data_) {
      chunk.reset(new (std::nothrow) std::uint8_t[kChunkBytes]);
      if (!chunk) return false;
    }
    return true;
  }

 private:
  const std::size_t readers_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::array<std::unique_ptr<std::uint8_t[]>, kChunkCount> data_;
  std::array<std::size_t, kChunkCount> lengths_{};
  std::array<std::size_t, kChunkCount> pending_{};
  std::size_t filled_ = 0;
  bool ended_ = false;
};

// Waits until `fd` has bytes, has ended or has failed; false on a cancel.
bool WaitForInput(const BatchRequest& request, int fd) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, kWaitSliceMs);
    if (ready != 0 && !(ready < 0 && errno == EINTR)) return true;  // the read tells which
    if (CancelRequested(request)) return false;
  }
}

// 0 when `fd` is open for reading; else why no read can ever come from it (EBADF: open
// for writing only, or O_PATH), which poll would never tell: it waits for ever.
int Unreadable(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  if ((flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_WRONLY) return EBADF;
  return 0;
}

// Where `fd` stands when it has offsets (a file, a block device); -1 for a stream.
off_t StartingOffset(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))) return -1;
  return ::lseek(fd, 0, SEEK_CUR);
}

// The file's identity as `fd` shows it, for the change guard; false when it is no regular
// file (a stream has none that changes as it is read).
bool RegularIdentity(int fd, FileIdentity& identity) {
  mode_t type = 0;
  return Look(fd, type, identity) == 0 && type == S_IFREG;
}

template <class T>
void Publish(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

}  // namespace

std::size_t UsableCpus() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

bool StreamRun(const BatchRequest& request, BatchFile& file) {
  return ReadOnItsOwn(request, file, file.fd, UsableCpus(), nullptr);
}

bool ReadOnItsOwn(const BatchRequest& request, BatchFile& file, int fd, std::size_t mostThreads,
                  const FileIdentity* atOpen) {
  if (const int error = Unreadable(fd)) {
    file.outcome = kBatchFailed;
    file.error = error;
    return true;
  }
  const std::uint32_t algorithms = file.algorithms != 0 ? file.algorithms : request.algorithms;
  // The change guard: a regular file judged by the descriptor that is read, from the look
  // the batch took at its opening, or from one taken here.
  FileIdentity before;
  const bool regular = atOpen != nullptr ? (before = *atOpen, true) : RegularIdentity(fd, before);
  if (regular) {
    file.device = before.device;
    file.inode = before.inode;
    file.modifiedNs = Nanoseconds(before.mtimeSeconds, before.mtimeNanoseconds);
    file.changedNs = Nanoseconds(before.ctimeSeconds, before.ctimeNanoseconds);
  }
  Publish(file.expectedBytes, atOpen != nullptr ? atOpen->size : 0);
  Publish(file.reading, 1);
  struct NotReading {
    BatchFile& file;
    ~NotReading() { Publish(file.reading, 0); }
  } notReading{file};

  // Every share is digested on a thread of its own, so that the reads here run ahead of the
  // digests; the 32-bit sums alone, or all of them where no thread can be had, here,
  // between reads.
  const bool copyBound = CopyBound(algorithms);
  std::vector<Share> shares;
  for (const std::uint32_t share :
       ShareOut(algorithms, copyBound ? 1 : std::max<std::size_t>(1, mostThreads))) {
    shares.emplace_back(share);
  }
  auto ring = std::make_unique<ChunkRing>(shares.size());
  const auto digest = [&ring](Share& share) {
    std::size_t length = 0;
    for (std::size_t index = 0;; ++index) {
      const std::uint8_t* chunk = ring->Take(index, length);
      if (chunk == nullptr) return;
      share.Feed(chunk, static_cast<std::uint32_t>(length));
      ring->Done(index);
    }
  };
  std::vector<std::thread> threads;
  if (!copyBound) {
    try {
      for (Share& share : shares) threads.emplace_back(digest, std::ref(share));
    } catch (const std::system_error&) {
      // No thread to be had (a process limit): every algorithm here.
      ring->End();
      for (std::thread& thread : threads) thread.join();
      threads.clear();
      shares.clear();
      shares.emplace_back(algorithms);
      ring = std::make_unique<ChunkRing>(1);
    }
  }
  const bool inline_ = threads.empty();
  if (!ring->Allocate()) {
    ring->End();
    for (std::thread& thread : threads) thread.join();
    file.outcome = kBatchFailed;
    file.error = ENOMEM;
    return true;
  }

  // A file is read at offsets from where it stands, and left where a read to its end leaves
  // it; a stream, as it comes.
  const off_t start = StartingOffset(fd);
  bool positional = start < 0;
  std::uint64_t read = 0;
  int error = 0;
  bool cancelled = false;
  for (;;) {
    std::uint8_t* chunk = ring->Free();
    // A stream that never pauses is looked at between reads as well.
    if (CancelRequested(request) || !WaitForInput(request, fd)) {
      cancelled = true;
      break;
    }
    const ssize_t got = positional
                            ? ::read(fd, chunk, inline_ ? kHereBytes : kChunkBytes)
                            : ::pread(fd, chunk, inline_ ? kHereBytes : kChunkBytes,
                                      start + static_cast<off_t>(read));
    if (got < 0 && !positional && errno == ESPIPE && read == 0) {
      positional = true;
      continue;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) break;
    read += static_cast<std::uint64_t>(got);
    Publish(file.bytesRead, read);
    if (request.bytesDone != nullptr) {
      std::atomic_ref<std::uint64_t>(*request.bytesDone)
          .fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    }
    if (inline_) {
      shares.front().Feed(chunk, static_cast<std::uint32_t>(got));
    } else {
      ring->Filled(static_cast<std::size_t>(got));
    }
  }
  ring->End();
  for (std::thread& thread : threads) thread.join();
  if (!positional) ::lseek(fd, start + static_cast<off_t>(read), SEEK_SET);
  if (cancelled) return false;
  if (error != 0) {
    // A read error is not the end of the stream: no digest of a part of it.
    file.outcome = kBatchFailed;
    file.error = error;
    return true;
  }
  file.size = read;
  if (regular) {
    // Written to, truncated, touched or replaced meanwhile: the digest would mix what the
    // file was and what it became. A file read from its start must also have given the
    // size it had at its opening.
    FileIdentity after;
    if (!RegularIdentity(fd, after) || after != before ||
        (atOpen != nullptr && read != before.size)) {
      file.outcome = kBatchChanged;
      return true;
    }
  }
  for (Share& share : shares) share.Finish(file);
  file.outcome = kBatchDone;
  return true;
}

}  // namespace quvsum
