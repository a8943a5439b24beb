#pragma once
// Hashing many independent messages side by side, one per SIMD lane: MD5 (MD5_32 is the
// first eight hex digits of its digest), SHA-1 and SHA-256 over many files at once.
//
// A lane manager per algorithm takes pieces of messages (jobs) and hands jobs back when their
// piece has been consumed:
//
//   Md5LaneManager manager;  manager.Init();
//   job = manager.Submit(&jobs[i], data, length, kEntire);   // or kFirst, kUpdate..., kLast
//   if (job != nullptr) ...   // this job's piece is done (status kIdle) or its digest is made
//   while ((job = manager.Flush()) != nullptr) ...             // drives the lanes to the end
//
// Who calls it: one thread per manager; managers share nothing. The jobs are the caller's
// (nothing is allocated here): a job belongs to the manager from Submit until it comes back,
// and the bytes of its piece must stay valid and unchanged until then. A job whose piece ends
// before another's frees its lane at once, so messages of any length share the lanes; a
// message may come in any number of pieces, the last one (kLast) possibly empty.
//
// The lanes run one kernel per instruction set, chosen once per process on the code-path
// ladder (code_path.h): 16 lanes with AVX-512, 8 with AVX2, and a portable rung that runs each
// lane through the single-stream block function, which QUVSUM_FORCE_PORTABLE=1 selects.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "algorithms/code_path.h"
#include "algorithms/md_hash.h"

namespace quvsum::lanes {

inline constexpr std::size_t kMaxLanes = 16;

// What a piece is to its message.
enum SubmitFlags : std::uint32_t {
  kUpdate = 0,               // a piece in the middle
  kFirst = 1,                // the message starts here: the job's running state is reset
  kLast = 2,                 // the message ends here: the digest is made once it is consumed
  kEntire = kFirst | kLast,  // the whole message in one piece
};

enum class JobStatus : std::uint8_t {
  kIdle,        // not in the manager: new, or its piece consumed and the message not ended
  kProcessing,  // in the manager, between Submit and its coming back
  kComplete,    // the message ended and `digest` holds its digest
};

// Why Submit handed a job straight back without taking it; the job is left as it was
// otherwise. A job that comes back from the lanes has kNone.
enum class JobError : std::uint8_t {
  kNone,
  kInvalidFlags,       // flags other than those above
  kAlreadyProcessing,  // the job is in the manager already
  kAlreadyComplete,    // a piece without kFirst for a message that has ended
  kNotStarted,         // a piece without kFirst for a job that never had one
};

// One message. The caller owns it and may set `tag` (a file's index, say); the manager fills
// in the rest. The running fields are the manager's and carry the message between pieces.
template <std::size_t StateWords>
struct LaneJob {
  static constexpr std::size_t kDigestBytes = 4 * StateWords;

  std::uint64_t tag = 0;
  JobStatus status = JobStatus::kIdle;
  JobError error = JobError::kNone;
  std::uint8_t digest[kDigestBytes] = {};

  std::uint32_t state[StateWords] = {};
  std::uint64_t totalLength = 0;  // bytes of the message so far
  // The bytes of an incomplete block carried over between pieces, and at the end the room
  // for the padding and the bit length (one block or two).
  std::uint8_t partial[2 * kBlockBytes] = {};
  std::uint32_t partialLength = 0;
  // The part of the current piece not yet handed to a lane.
  const std::uint8_t* rest = nullptr;
  std::size_t restLength = 0;
  bool started = false;
  bool last = false;    // the current piece ends the message
  bool padded = false;  // the padding blocks have been handed to a lane
};

// The running states of all lanes, transposed: word w of lane l at words[w][l], so a vector
// register holds one word of every lane.
template <std::size_t StateWords>
struct LaneStates {
  alignas(64) std::uint32_t words[StateWords][kMaxLanes];
};

// A lane kernel: `count` consecutive 64-byte blocks from data[l] into the state of each lane l
// whose bit is set in `active`. The other lanes' states may change in any way; their data[l]
// point at 64 readable bytes that are read but not advanced. Blocks need no alignment.
template <std::size_t StateWords>
struct LaneKernel {
  void (*blocks)(LaneStates<StateWords>& states, const std::uint8_t* const* data,
                 std::uint32_t active, std::size_t count);
  std::size_t lanes;  // how many lanes it runs, at most kMaxLanes
};

template <std::size_t StateWords>
using LanePath = CodePath<LaneKernel<StateWords>>;

// The lane kernels of each algorithm, best first, ending in the portable one; and the one this
// process uses, chosen once.
std::span<const LanePath<4>> Md5LanesPaths();
const LanePath<4>& Md5LanesPath();
std::span<const LanePath<5>> Sha1LanesPaths();
const LanePath<5>& Sha1LanesPath();
std::span<const LanePath<8>> Sha256LanesPaths();
const LanePath<8>& Sha256LanesPath();

struct ChosenLanePath {
  const char* algorithm;  // "MD5", "SHA-1", "SHA-256"
  const char* path;       // "avx512-16", "avx2-8" or "portable"
};
// Chooses the lane kernels, if that has not happened yet, and names them.
std::array<ChosenLanePath, 3> ChosenLanePaths();

// What the manager needs of an algorithm besides its kernels.
struct Md5Algorithm {
  static constexpr std::size_t kStateWords = 4;
  static constexpr WordOrder kOrder = WordOrder::kLittleEndian;
  static constexpr std::uint32_t kStart[kStateWords] = {0x67452301, 0xEFCDAB89, 0x98BADCFE,
                                                        0x10325476};
  static const LanePath<kStateWords>& Chosen() { return Md5LanesPath(); }
};
struct Sha1Algorithm {
  static constexpr std::size_t kStateWords = 5;
  static constexpr WordOrder kOrder = WordOrder::kBigEndian;
  static constexpr std::uint32_t kStart[kStateWords] = {0x67452301, 0xEFCDAB89, 0x98BADCFE,
                                                        0x10325476, 0xC3D2E1F0};
  static const LanePath<kStateWords>& Chosen() { return Sha1LanesPath(); }
};
struct Sha256Algorithm {
  static constexpr std::size_t kStateWords = 8;
  static constexpr WordOrder kOrder = WordOrder::kBigEndian;
  static constexpr std::uint32_t kStart[kStateWords] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372,
                                                        0xA54FF53A, 0x510E527F, 0x9B05688C,
                                                        0x1F83D9AB, 0x5BE0CD19};
  static const LanePath<kStateWords>& Chosen() { return Sha256LanesPath(); }
};

template <class Algorithm>
class LaneManager {
 public:
  using Job = LaneJob<Algorithm::kStateWords>;
  using Path = LanePath<Algorithm::kStateWords>;

  // Empties the lanes, on the kernel this process chose, or on `path` (which this CPU must
  // run) with at most `lanes` of its lanes (0: all of them). Jobs still in the lanes are
  // forgotten.
  void Init();
  void Init(const Path& path, std::size_t lanes = 0);

  // Hands `length` bytes at `data` to `job` as a piece of its message (`flags`, SubmitFlags).
  // Returns a job whose piece is consumed, this one or another, or nullptr when none is ready
  // yet; a job refused (its `error` says why) comes straight back untouched.
  Job* Submit(Job* job, const std::uint8_t* data, std::size_t length, std::uint32_t flags);
  // Runs the lanes until a job's piece is consumed and returns it; nullptr once every lane is
  // empty.
  Job* Flush();

  std::size_t LaneCount() const { return laneCount_; }
  const char* PathName() const { return pathName_; }

 private:
  static constexpr std::size_t N = Algorithm::kStateWords;

  void Place(std::size_t lane, Job* job, const std::uint8_t* blocks, std::size_t count);
  void RunLanes();
  void EndPiece(std::size_t lane);
  Job* TakeReady();

  LaneStates<N> states_;
  void (*kernel_)(LaneStates<N>&, const std::uint8_t* const*, std::uint32_t, std::size_t) = nullptr;
  const char* pathName_ = "";
  std::size_t laneCount_ = 0;
  Job* jobs_[kMaxLanes] = {};                             // null: the lane is free
  const std::uint8_t* data_[kMaxLanes] = {};              // the next block of the lane's segment
  std::size_t blocks_[kMaxLanes] = {};                    // blocks left in the lane's segment
  std::uint32_t busy_ = 0;                                // lanes with blocks to run
  std::uint32_t ready_ = 0;                               // lanes whose job's piece is consumed
  alignas(64) std::uint8_t idleBlock_[kBlockBytes] = {};  // what the idle lanes read
};

using Md5LaneManager = LaneManager<Md5Algorithm>;
using Sha1LaneManager = LaneManager<Sha1Algorithm>;
using Sha256LaneManager = LaneManager<Sha256Algorithm>;
using Md5LaneJob = Md5LaneManager::Job;
using Sha1LaneJob = Sha1LaneManager::Job;
using Sha256LaneJob = Sha256LaneManager::Job;

}  // namespace quvsum::lanes
