// Differential fuzzer of the hashing lanes: messages fed through a lane manager, in the order
// and pieces the input asks for, against the single-stream digest of each. Built with
// libFuzzer under clang (QUVCHECKSUM_BUILD_FUZZERS), and with replay_main.cpp as a plain
// program that runs the saved corpus (corpus_lanes/) in CTest.
//
// Input, read in order (fuzz_input.h; zeros once it runs out): the algorithm, the number of
// messages (1 to 40), for each message its length (a boundary length or a random one up to
// 200 KiB) and the seed of its piece sizes; the lane path (among those this CPU runs) and the
// number of lanes to use; then one byte per step that picks which waiting message is fed
// next, or a flush. The message bytes come from a generator seeded by the input's size.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "algorithms/lanes/lanes.h"
#include "algorithms/md5.h"
#include "algorithms/sha1.h"
#include "algorithms/sha256.h"

namespace {

using namespace quvsum::lanes;

constexpr std::size_t kMaxMessages = 40;
constexpr std::size_t kBoundaryLengths[] = {0,   1,   55,  56,   63,   64,   65,    119,   120,
                                            127, 128, 129, 4095, 4096, 4097, 65535, 65536, 65537};

[[noreturn]] void Mismatch(const char* algorithm, const char* path, std::size_t message,
                           std::size_t length, const char* how) {
  std::fprintf(stderr, "%s lanes, path %s, message %zu of %zu bytes: %s\n", algorithm, path,
               message, length, how);
  std::abort();
}

struct Message {
  std::vector<std::uint8_t> bytes;
  std::uint32_t pieceSeed = 0;
  std::size_t at = 0;  // bytes fed so far
  bool started = false;
  bool ended = false;
  std::unique_ptr<std::uint8_t[]> piece;  // the piece in the lanes, a copy of its own
};

// Next piece length: empty, a few bytes, around a block, or up to 70 KiB.
std::size_t NextPiece(Message& message) {
  message.pieceSeed = message.pieceSeed * 1103515245u + 12345u;
  const std::uint32_t r = message.pieceSeed >> 8;
  const std::size_t left = message.bytes.size() - message.at;
  std::size_t size = 0;
  switch (r % 4) {
    case 0:
      size = r / 4 % 3;
      break;
    case 1:
      size = r / 4 % 130;
      break;
    case 2:
      size = r / 4 % 5000;
      break;
    default:
      size = r / 4 % 70000;
      break;
  }
  return size < left ? size : left;
}

template <class Manager, class Context, std::size_t DigestBytes>
void CheckLanes(const char* algorithm, std::span<const typename Manager::Path> paths,
                void (*init)(Context&),
                void (*update)(Context&, const std::uint8_t*, std::uint32_t),
                void (*final)(Context&, std::uint8_t*), quvfuzz::FuzzInput& input,
                std::vector<Message>& messages) {
  std::vector<const typename Manager::Path*> runnable;
  for (const auto& path : paths) {
    if (path.Runs(quvsum::HostCpu())) runnable.push_back(&path);
  }
  const auto& path = *runnable[input.Pick(runnable.size())];
  Manager manager;
  manager.Init(path, input.Byte() % kMaxLanes);

  std::vector<typename Manager::Job> jobs(messages.size());
  std::vector<std::size_t> waiting;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    jobs[i].tag = i;
    waiting.push_back(i);
  }
  const auto takeBack = [&](typename Manager::Job* job) {
    if (job == nullptr) return;
    const std::size_t i = job->tag;
    if (i >= messages.size() || job != &jobs[i] || job->error != JobError::kNone) {
      Mismatch(algorithm, path.name, i, 0, "a job came back wrong");
    }
    Message& message = messages[i];
    message.piece.reset();
    if (!message.ended) {
      if (job->status != JobStatus::kIdle) {
        Mismatch(algorithm, path.name, i, message.bytes.size(), "not idle between pieces");
      }
      waiting.push_back(i);
      return;
    }
    if (job->status != JobStatus::kComplete) {
      Mismatch(algorithm, path.name, i, message.bytes.size(), "not complete after the end");
    }
    Context context;
    init(context);
    update(context, message.bytes.data(), static_cast<std::uint32_t>(message.bytes.size()));
    std::uint8_t expected[DigestBytes];
    final(context, expected);
    if (std::memcmp(job->digest, expected, DigestBytes) != 0) {
      Mismatch(algorithm, path.name, i, message.bytes.size(), "differs from the single stream");
    }
  };

  for (;;) {
    const std::uint8_t step = input.Byte();
    if (!waiting.empty() && step % 8 != 7) {
      const std::size_t pick = step % waiting.size();
      const std::size_t i = waiting[pick];
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(pick));
      Message& message = messages[i];
      const std::size_t size = NextPiece(message);
      message.piece = std::make_unique<std::uint8_t[]>(size + 1);
      if (size != 0) std::memcpy(message.piece.get(), message.bytes.data() + message.at, size);
      std::uint32_t flags = message.started ? kUpdate : kFirst;
      message.started = true;
      message.at += size;
      // The end comes with the last bytes or, now and then, as an empty piece after them.
      if (message.at == message.bytes.size() && (size == 0 || step % 3 != 0)) {
        flags |= kLast;
        message.ended = true;
      }
      takeBack(manager.Submit(&jobs[i], message.piece.get(), size, flags));
    } else {
      typename Manager::Job* job = manager.Flush();
      if (job == nullptr && waiting.empty()) break;
      takeBack(job);
    }
  }
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (jobs[i].status != JobStatus::kComplete) {
      Mismatch(algorithm, path.name, i, messages[i].bytes.size(), "never completed");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quvfuzz::FuzzInput input(data, size);
  const std::size_t algorithm = input.Pick(3);
  const std::size_t count = 1 + input.Pick(kMaxMessages);

  std::uint64_t generator = 0x9E3779B97F4A7C15u ^ size;
  std::vector<Message> messages(count);
  for (Message& message : messages) {
    const std::uint32_t lengthWord = input.Number();
    const std::size_t length =
        lengthWord % 2 == 0 ? kBoundaryLengths[(lengthWord >> 1) % std::size(kBoundaryLengths)]
                            : (lengthWord >> 1) % (200 * 1024);
    message.bytes.resize(length);
    for (std::uint8_t& byte : message.bytes) {
      generator = generator * 6364136223846793005u + 1442695040888963407u;
      byte = static_cast<std::uint8_t>(generator >> 56);
    }
    message.pieceSeed = input.Number();
  }

  using namespace quvsum;
  switch (algorithm) {
    case 0:
      CheckLanes<Md5LaneManager, Md5Context, kMd5DigestBytes>("MD5", Md5LanesPaths(), Md5Init,
                                                              Md5Update, Md5Final, input, messages);
      break;
    case 1:
      CheckLanes<Sha1LaneManager, Sha1Context, kSha1DigestBytes>(
          "SHA-1", Sha1LanesPaths(), Sha1Init, Sha1Update, Sha1Final, input, messages);
      break;
    default:
      CheckLanes<Sha256LaneManager, Sha256Context, kSha256DigestBytes>(
          "SHA-256", Sha256LanesPaths(), Sha256Init, Sha256Update, Sha256Final, input, messages);
      break;
  }
  return 0;
}
