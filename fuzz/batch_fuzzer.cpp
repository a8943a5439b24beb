// Differential fuzzer of the batch run ("batchrun"): files of every size the run treats
// apart (empty, around a block and a slot, around the size from which a file is read on a
// thread of its own), each with algorithms of its own, some missing, some folders, some given
// as a descriptor part way through, on one to four threads, against the single-stream
// digests of their bytes. Every file must be handed to fileDone exactly once, with its final
// outcome. Built with libFuzzer under clang (QUVCHECKSUM_BUILD_FUZZERS), and with
// replay_main.cpp as a plain program that runs the saved corpus (corpus_batch/) in CTest.
//
// Input, read in order (fuzz_input.h; zeros once it runs out): the number of files (1 to 24)
// and of threads; for each file its kind, its size (a boundary size, a random one up to
// 160 KiB, or, one time in eight, one around 8 MiB), its algorithms (0: the request's) and,
// for a descriptor, where it stands. The bytes come from a generator seeded by the input.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algorithms/checksum32.h"
#include "algorithms/hex_text.h"
#include "algorithms/md5.h"
#include "algorithms/sha1.h"
#include "algorithms/sha256.h"
#include "batch/batch_abi.h"
#include "batch/batch_run.h"
#include "fuzz_input.h"

namespace {

using namespace quvsum;

constexpr std::size_t kMaxFiles = 24;
constexpr std::size_t kOwnThreadFrom = kBatchOwnThreadFrom;
constexpr std::size_t kBoundarySizes[] = {0,     1,     55,    56,    64,    65,   4095,
                                          4096,  4097,  32767, 32768, 32769, 65536,
                                          kOwnThreadFrom - 1, kOwnThreadFrom, kOwnThreadFrom + 1};

[[noreturn]] void Mismatch(std::size_t file, std::size_t size, const char* what) {
  std::fprintf(stderr, "file %zu of %zu bytes: %s\n", file, size, what);
  std::abort();
}

enum class Kind { kRegular, kGiven, kMissing, kFolder };

struct File {
  Kind kind = Kind::kRegular;
  std::string path;
  std::vector<std::uint8_t> bytes;  // of a regular or given file
  std::size_t offset = 0;           // where a given descriptor stands
  std::uint32_t algorithms = 0;
  int fd = -1;
};

// A folder of this process's own, on a memory file system where there is one; removed with
// what it holds when the process ends.
struct Folder {
  std::string path;
  Folder() {
    for (const char* base : {"/dev/shm", "/tmp"}) {
      path = std::string(base) + "/quv-batch-fuzz-XXXXXX";
      if (::mkdtemp(path.data()) != nullptr) return;
    }
    std::abort();
  }
  ~Folder() {
    for (std::size_t i = 0; i < kMaxFiles; ++i) {
      const std::string file = path + "/f" + std::to_string(i);
      ::unlink(file.c_str());
      ::rmdir(file.c_str());
    }
    ::rmdir(path.c_str());
  }
};

const std::string& WorkFolder() {
  static const Folder folder;
  return folder.path;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (wrote <= 0) std::abort();
    at += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
}

// The digest texts of `data` for `algorithms`, as the batch writes them.
void Expected(const std::uint8_t* data, std::size_t size, std::uint32_t algorithms,
              char (&texts)[kBatchAlgorithms][kBatchDigestBytes]) {
  std::memset(texts, 0, sizeof(texts));
  // Never null: a null run means something else to the 32-bit sums.
  static constexpr std::uint8_t kNothing[1] = {};
  if (size == 0) data = kNothing;
  const auto length = static_cast<std::uint32_t>(size);
  const auto asked = [algorithms](unsigned index) { return (algorithms >> index & 1) != 0; };
  if (asked(0)) FormatHex32(Adler32Update(kAdler32Start, data, length), texts[0]);
  if (asked(1)) FormatHex32(Crc32Update(kCrc32Start, data, length), texts[1]);
  if (asked(6)) FormatHex32(Quv32Update(kQuv32Start, data, length), texts[6]);
  std::uint8_t digest[kSha256DigestBytes];
  if (asked(2)) {
    Sha256Context context;
    Sha256Init(context);
    Sha256Update(context, data, length);
    Sha256Final(context, digest);
    FormatHexBytes(digest, kSha256DigestBytes, texts[2]);
  }
  if (asked(3)) {
    Sha1Context context;
    Sha1Init(context);
    Sha1Update(context, data, length);
    Sha1Final(context, digest);
    FormatHexBytes(digest, kSha1DigestBytes, texts[3]);
  }
  if (asked(4) || asked(5)) {
    Md5Context context;
    Md5Init(context);
    Md5Update(context, data, length);
    Md5Final(context, digest);
    char text[kDigestTextBytes];
    FormatHexBytes(digest, kMd5DigestBytes, text);
    if (asked(4)) std::memcpy(texts[4], text, 33);
    if (asked(5)) std::memcpy(texts[5], text, 8);
  }
}

struct Handed {
  std::atomic<int> counts[kMaxFiles] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quvfuzz::FuzzInput input(data, size);
  const std::size_t count = 1 + input.Pick(kMaxFiles);
  const std::uint32_t threads = 1 + static_cast<std::uint32_t>(input.Pick(4));
  const std::uint32_t requestAlgorithms = 1 + static_cast<std::uint32_t>(input.Pick(127));
  std::uint32_t seed = static_cast<std::uint32_t>(size) * 2654435761u + 1;
  std::vector<File> files(count);
  for (std::size_t i = 0; i < count; ++i) {
    File& file = files[i];
    file.path = WorkFolder() + "/f" + std::to_string(i);
    ::unlink(file.path.c_str());
    ::rmdir(file.path.c_str());
    switch (input.Pick(8)) {
      case 0:
        file.kind = Kind::kMissing;
        break;
      case 1:
        file.kind = Kind::kFolder;
        break;
      case 2:
        file.kind = Kind::kGiven;
        break;
      default:
        file.kind = Kind::kRegular;
        break;
    }
    file.algorithms = static_cast<std::uint32_t>(input.Pick(128));
    std::size_t length = 0;
    const std::size_t choice = input.Pick(16);
    if (choice < 7) {
      length = kBoundarySizes[input.Pick(std::size(kBoundarySizes) - 3)];
    } else if (choice < 14) {
      length = input.Number() % (160 << 10);
    } else {
      length = kBoundarySizes[std::size(kBoundarySizes) - 3 + input.Pick(3)];
    }
    if (file.kind == Kind::kMissing) continue;
    if (file.kind == Kind::kFolder) {
      if (::mkdir(file.path.c_str(), 0700) != 0) std::abort();
      continue;
    }
    file.bytes.resize(length);
    for (std::uint8_t& byte : file.bytes) {
      seed = seed * 1103515245u + 12345u;
      byte = static_cast<std::uint8_t>(seed >> 16);
    }
    WriteFile(file.path, file.bytes);
    if (file.kind == Kind::kGiven) {
      file.fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (file.fd < 0) std::abort();
      file.offset = length == 0 ? 0 : input.Number() % (length + 1);
      if (::lseek(file.fd, static_cast<off_t>(file.offset), SEEK_SET) < 0) std::abort();
    }
  }

  std::vector<BatchFile> batch(count);
  for (std::size_t i = 0; i < count; ++i) {
    batch[i].path = files[i].path.c_str();
    batch[i].fd = files[i].fd;
    batch[i].algorithms = files[i].algorithms;
  }
  Handed handed;
  BatchRequest request;
  request.algorithms = requestAlgorithms;
  request.files = batch.data();
  request.count = static_cast<std::uint32_t>(count);
  request.threads = threads;
  request.flags = kBatchReadStreams;
  request.context = &handed;
  request.fileDone = [](void* context, std::uint32_t index) {
    static_cast<Handed*>(context)->counts[index].fetch_add(1);
  };
  if (BatchRun(&request) != kBatchRunDone) Mismatch(0, 0, "the run did not end as done");

  for (std::size_t i = 0; i < count; ++i) {
    const File& file = files[i];
    const BatchFile& got = batch[i];
    const std::size_t length = file.bytes.size();
    if (handed.counts[i].load() != 1) Mismatch(i, length, "not handed over exactly once");
    switch (file.kind) {
      case Kind::kMissing:
        if (got.outcome != kBatchFailed || got.error != ENOENT) Mismatch(i, 0, "missing");
        continue;
      case Kind::kFolder:
        if (got.outcome != kBatchFailed || got.error != EISDIR) Mismatch(i, 0, "folder");
        continue;
      case Kind::kRegular:
      case Kind::kGiven:
        break;
    }
    const std::size_t from = file.kind == Kind::kGiven ? file.offset : 0;
    if (got.outcome != kBatchDone) Mismatch(i, length, "not done");
    if (got.size != length - from) Mismatch(i, length, "size");
    char expected[kBatchAlgorithms][kBatchDigestBytes];
    Expected(file.bytes.data() + from, length - from,
             file.algorithms != 0 ? file.algorithms : requestAlgorithms, expected);
    if (std::memcmp(expected, got.digests, sizeof(expected)) != 0) {
      for (std::size_t a = 0; a < kBatchAlgorithms; ++a) {
        std::fprintf(stderr, "algorithm %zu: expected [%s], got [%s]\n", a, expected[a],
                     got.digests[a]);
      }
      Mismatch(i, length, "digests differ");
    }
    if (file.kind == Kind::kGiven) {
      // Left at the end of what was read, and still the caller's.
      if (::lseek(file.fd, 0, SEEK_CUR) != static_cast<off_t>(length)) {
        Mismatch(i, length, "given descriptor not left at its end");
      }
      ::close(file.fd);
    }
  }
  return 0;
}
