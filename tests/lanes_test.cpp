// The hashing lanes (engine/algorithms/lanes) of MD5, SHA-1 and SHA-256 on every lane path this CPU runs,
// against the single-stream digests: the known answers as whole messages and in pieces, many
// messages of random lengths fed in random orders and random pieces, a lane refilled while a
// long message runs, and the pieces the manager refuses. Each path test is skipped where the
// CPU cannot run the path; test.sh runs them again under QUVSUM_FORCE_PORTABLE=1.

#include <gtest/gtest.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "algorithms/lanes/lanes.h"
#include "algorithms/md5.h"
#include "algorithms/sha1.h"
#include "algorithms/sha256.h"
#include "test_files.h"
#include "vector_files.h"

namespace quvtest {
namespace {

using namespace quvsum::lanes;

// How the messages are cut: each message whole (kEntire), or in random pieces of up to
// `longestPiece` bytes, zero-length ones and a separate empty kLast among them.
struct Feeding {
  bool whole;
  std::size_t longestPiece;
};

// Lengths of a message's pieces, adding up to `length`.
std::vector<std::size_t> RandomPieces(std::size_t length, std::size_t longest,
                                      std::mt19937_64& random) {
  std::vector<std::size_t> pieces;
  std::size_t at = 0;
  while (at < length) {
    std::size_t size = 0;
    switch (random() % 4) {
      case 0:
        size = random() % 3;
        break;  // empty and tiny pieces
      case 1:
        size = random() % 130;
        break;  // around a block
      default:
        size = random() % (longest + 1);
        break;
    }
    size = std::min(size, length - at);
    pieces.push_back(size);
    at += size;
  }
  if (pieces.empty() || random() % 3 == 0) pieces.push_back(0);  // an empty last piece
  return pieces;
}

// Feeds `messages` through a manager on `path` with `lanes` lanes, picking the next message
// to feed at random among those not in the manager, flushing now and then, and returns the
// digests in hexadecimal by message. Every piece lies in a buffer of its own, at a random
// offset, exactly as long as the piece (so reading past it is caught by ASan), and is
// overwritten and freed as soon as its job comes back (so reading it later gives a wrong
// digest).
template <class Manager>
std::vector<std::string> HashInLanes(const typename Manager::Path& path, std::size_t lanes,
                                     const std::vector<std::string>& messages, Feeding feeding,
                                     std::uint64_t seed) {
  using Job = typename Manager::Job;
  struct Message {
    Job job;
    std::vector<std::size_t> pieces;
    std::size_t next = 0;  // the piece to feed next
    std::size_t at = 0;    // its first byte in the message
    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t bufferBytes = 0;
  };
  std::mt19937_64 random(seed);
  std::vector<Message> state(messages.size());
  std::vector<std::size_t> waiting;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    state[i].job.tag = 1000 + i;
    state[i].pieces = feeding.whole
                          ? std::vector<std::size_t>{messages[i].size()}
                          : RandomPieces(messages[i].size(), feeding.longestPiece, random);
    waiting.push_back(i);
  }
  std::vector<std::string> digests(messages.size());

  Manager manager;
  manager.Init(path, lanes);
  const auto takeBack = [&](Job* job) {
    if (job == nullptr) return;
    const std::size_t i = job->tag - 1000;
    ASSERT_LT(i, messages.size()) << "a job came back with its tag changed";
    Message& message = state[i];
    ASSERT_EQ(job, &message.job);
    ASSERT_EQ(job->error, JobError::kNone) << "message " << i;
    std::memset(message.buffer.get(), 0xA5, message.bufferBytes);
    message.buffer.reset();
    if (message.next < message.pieces.size()) {
      ASSERT_EQ(job->status, JobStatus::kIdle) << "message " << i;
      waiting.push_back(i);
    } else {
      ASSERT_EQ(job->status, JobStatus::kComplete) << "message " << i;
      digests[i] = ToHex(job->digest, sizeof(job->digest));
    }
  };

  for (;;) {
    if (!waiting.empty() && random() % 8 != 0) {
      const std::size_t pick = random() % waiting.size();
      const std::size_t i = waiting[pick];
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(pick));
      Message& message = state[i];
      const std::size_t size = message.pieces[message.next];
      const std::size_t offset = random() % 64;
      message.bufferBytes = offset + size;
      message.buffer = std::make_unique<std::uint8_t[]>(message.bufferBytes);
      std::memcpy(message.buffer.get() + offset, messages[i].data() + message.at, size);
      std::uint32_t flags = message.next == 0 ? kFirst : kUpdate;
      if (++message.next == message.pieces.size()) flags |= kLast;
      message.at += size;
      takeBack(manager.Submit(&message.job, message.buffer.get() + offset, size, flags));
    } else {
      Job* job = manager.Flush();
      if (job == nullptr && waiting.empty()) break;
      takeBack(job);
    }
    if (testing::Test::HasFatalFailure()) return {};
  }
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(state[i].job.totalLength, messages[i].size()) << "message " << i;
  }
  return digests;
}

template <class Context, std::size_t Bytes>
std::string SingleStream(void (*init)(Context&),
                         void (*update)(Context&, const std::uint8_t*, std::uint32_t),
                         void (*final)(Context&, std::uint8_t*), const std::string& message) {
  Context context;
  init(context);
  update(context, reinterpret_cast<const std::uint8_t*>(message.data()),
         static_cast<std::uint32_t>(message.size()));
  std::uint8_t digest[Bytes];
  final(context, digest);
  return ToHex(digest, Bytes);
}

// One algorithm as the tests see it.
struct LaneFamily {
  const char* name;
  std::vector<const char*> commands;  // its columns in tests/data/*.vec, each a prefix of it
  const char* vectorFile;
  std::vector<const char*> responseFiles;  // NIST SHAVS / RFC 1321, under QUV_VECTOR_DIR
  std::size_t pathCount;
  std::function<const char*(std::size_t)> pathName;
  std::function<bool(std::size_t)> pathRuns;
  std::function<std::size_t(std::size_t)> pathLanes;
  std::function<std::size_t()> chosen;
  std::function<std::vector<std::string>(std::size_t path, std::size_t lanes,
                                         const std::vector<std::string>&, Feeding, std::uint64_t)>
      hash;
  std::function<std::string(const std::string&)> single;
};

template <class Manager, class Paths, class Chosen, class Single>
LaneFamily MakeFamily(const char* name, std::vector<const char*> commands, const char* vectorFile,
                      std::vector<const char*> responseFiles, Paths paths, Chosen chosen,
                      Single single) {
  return {name,
          std::move(commands),
          vectorFile,
          std::move(responseFiles),
          paths().size(),
          [paths](std::size_t i) { return paths()[i].name; },
          [paths](std::size_t i) { return paths()[i].Runs(quvsum::HostCpu()); },
          [paths](std::size_t i) { return paths()[i].function.lanes; },
          [paths, chosen] { return static_cast<std::size_t>(&chosen() - paths().data()); },
          [paths](std::size_t path, std::size_t lanes, const std::vector<std::string>& messages,
                  Feeding feeding, std::uint64_t seed) {
            return HashInLanes<Manager>(paths()[path], lanes, messages, feeding, seed);
          },
          single};
}

const std::vector<LaneFamily>& Families() {
  using namespace quvsum;
  static const std::vector<LaneFamily> families = {
      MakeFamily<Md5LaneManager>("Md5", {"md5string", "md532string"}, "md5.vec",
                                 {"MD5/rfc-1321.txt"}, Md5LanesPaths, Md5LanesPath,
                                 [](const std::string& m) {
                                   return SingleStream<Md5Context, 16>(Md5Init, Md5Update, Md5Final,
                                                                       m);
                                 }),
      MakeFamily<Sha1LaneManager>(
          "Sha1", {"sha1string"}, "sha.vec", {"SHA1/SHA1ShortMsg.rsp", "SHA1/SHA1LongMsg.rsp"},
          Sha1LanesPaths, Sha1LanesPath,
          [](const std::string& m) {
            return SingleStream<Sha1Context, 20>(Sha1Init, Sha1Update, Sha1Final, m);
          }),
      MakeFamily<Sha256LaneManager>(
          "Sha256", {"sha256string"}, "sha.vec",
          {"SHA2/SHA256ShortMsg.rsp", "SHA2/SHA256LongMsg.rsp"}, Sha256LanesPaths, Sha256LanesPath,
          [](const std::string& m) {
            return SingleStream<Sha256Context, 32>(Sha256Init, Sha256Update, Sha256Final, m);
          }),
  };
  return families;
}

struct PathParam {
  std::size_t family;
  std::size_t path;
};

std::vector<PathParam> AllPaths() {
  std::vector<PathParam> params;
  for (std::size_t f = 0; f < Families().size(); ++f) {
    for (std::size_t p = 0; p < Families()[f].pathCount; ++p) params.push_back({f, p});
  }
  return params;
}

void PrintTo(const PathParam& param, std::ostream* out) {
  *out << Families()[param.family].name << " " << Families()[param.family].pathName(param.path);
}

class LanePathTest : public testing::TestWithParam<PathParam> {
 protected:
  void SetUp() override {
    if (!family().pathRuns(GetParam().path)) {
      GTEST_SKIP() << "this CPU (or OS) lacks what " << family().pathName(GetParam().path)
                   << " needs";
    }
  }
  const LaneFamily& family() const { return Families()[GetParam().family]; }
  std::size_t lanes() const { return family().pathLanes(GetParam().path); }
  std::vector<std::string> Hash(const std::vector<std::string>& messages, Feeding feeding,
                                std::uint64_t seed, std::size_t laneCount = 0) const {
    return family().hash(GetParam().path, laneCount, messages, feeding, seed);
  }
};

TEST_P(LanePathTest, GivesTheKnownAnswersAsWholeMessagesAndInPieces) {
  std::vector<std::string> messages;
  std::vector<std::vector<std::string>> expected;  // by message, one per command
  const VectorTable table =
      ReadVectorTable(std::string(QUV_TEST_DATA_DIR) + "/" + family().vectorFile);
  for (const VectorRow& row : table.rows) {
    messages.push_back(row.input);
    expected.emplace_back();
    for (const char* command : family().commands) {
      const auto column = std::find(table.commands.begin(), table.commands.end(), command);
      ASSERT_NE(column, table.commands.end()) << command;
      expected.back().push_back(
          row.expected[static_cast<std::size_t>(column - table.commands.begin())]);
    }
  }
  for (const char* file : family().responseFiles) {
    const auto vectors = ReadResponseFile(std::string(QUV_VECTOR_DIR) + "/" + file);
    ASSERT_GE(vectors.size(), 7u) << file << " (Debian package python3-cryptography-vectors)";
    for (const DigestVector& vector : vectors) {
      messages.push_back(vector.message);
      expected.push_back({vector.digest});
    }
  }
  for (const Feeding feeding : {Feeding{true, 0}, Feeding{false, 200}, Feeding{false, 70000}}) {
    SCOPED_TRACE(feeding.whole ? "whole" : "pieces up to " + std::to_string(feeding.longestPiece));
    const std::vector<std::string> digests = Hash(messages, feeding, 7 + feeding.longestPiece);
    ASSERT_EQ(digests.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      // The MD5_32 column is the first eight digits of the MD5 one.
      for (const std::string& answer : expected[i]) {
        EXPECT_EQ(digests[i].substr(0, answer.size()), answer)
            << "message " << i << " of " << messages[i].size() << " bytes";
      }
    }
  }
}

TEST_P(LanePathTest, RandomMessagesInRandomOrdersAndPiecesGiveTheSingleStreamDigests) {
  std::mt19937_64 random(0x1A9E5 + GetParam().family);
  // The lengths around the padding's edges, 4 KiB pages and 64 KiB reads, then random ones:
  // mostly small files, a few of a few hundred KiB.
  std::vector<std::size_t> lengths = {0,   1,   55,  56,   63,   64,   65,    119,   120,
                                      127, 128, 129, 4095, 4096, 4097, 65535, 65536, 65537};
  while (lengths.size() < 140) {
    lengths.push_back(random() % 10 == 0 ? random() % 300000 : random() % 5000);
  }
  std::shuffle(lengths.begin(), lengths.end(), random);
  const std::string storage = RandomBytes(300000 + 64, 99);
  std::vector<std::string> messages;
  std::vector<std::string> expected;
  for (std::size_t length : lengths) {
    messages.push_back(storage.substr(random() % 64, length));
    expected.push_back(family().single(messages.back()));
  }
  struct Round {
    const char* what;
    Feeding feeding;
    std::size_t lanes;  // 0: all the path has
  };
  // clang-format off
  const Round rounds[] = {
      {"whole messages, every lane",            {true, 0},      0},
      {"pieces around a block, every lane",     {false, 300},   0},
      {"64 KiB reads and smaller, every lane",  {false, 65536}, 0},
      {"pieces of any size, three lanes",       {false, 9000},  3},
  };
  // clang-format on
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.what);
    const std::vector<std::string> digests = Hash(messages, round.feeding, random(), round.lanes);
    ASSERT_EQ(digests.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(digests[i], expected[i])
          << "message " << i << " of " << messages[i].size() << " bytes";
    }
  }
}

// Short messages keep passing through while a long one holds its lane: a lane is refilled as
// soon as its job ends, not when all lanes have ended. The long message comes back last.
template <class Manager>
void CheckRefill(const typename Manager::Path& path,
                 const std::function<std::string(const std::string&)>& single) {
  using Job = typename Manager::Job;
  const std::string longMessage = RandomBytes(1 << 20, 3);
  const std::string shortMessage = RandomBytes(100, 4);
  Manager manager;
  manager.Init(path);
  const std::size_t shortJobs = 4 * manager.LaneCount();
  std::vector<Job> jobs(1 + shortJobs);
  std::vector<std::size_t> order;
  const auto takeBack = [&](Job* job) {
    if (job != nullptr) order.push_back(static_cast<std::size_t>(job - jobs.data()));
  };
  const auto bytes = [](const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
  };
  takeBack(manager.Submit(&jobs[0], bytes(longMessage), longMessage.size(), kEntire));
  for (std::size_t i = 1; i <= shortJobs; ++i) {
    takeBack(manager.Submit(&jobs[i], bytes(shortMessage), shortMessage.size(), kEntire));
  }
  EXPECT_EQ(jobs[0].status, JobStatus::kProcessing);
  while (Job* job = manager.Flush()) takeBack(job);
  EXPECT_EQ(manager.Flush(), nullptr);
  ASSERT_EQ(order.size(), jobs.size());
  EXPECT_EQ(order.back(), 0u);
  EXPECT_EQ(ToHex(jobs[0].digest, sizeof(jobs[0].digest)), single(longMessage));
  for (std::size_t i = 1; i <= shortJobs; ++i) {
    EXPECT_EQ(ToHex(jobs[i].digest, sizeof(jobs[i].digest)), single(shortMessage)) << i;
  }
}

TEST_P(LanePathTest, ALaneIsRefilledWhileALongMessageRuns) {
  using namespace quvsum::lanes;
  switch (GetParam().family) {
    case 0:
      CheckRefill<Md5LaneManager>(Md5LanesPaths()[GetParam().path], family().single);
      break;
    case 1:
      CheckRefill<Sha1LaneManager>(Sha1LanesPaths()[GetParam().path], family().single);
      break;
    default:
      CheckRefill<Sha256LaneManager>(Sha256LanesPaths()[GetParam().path], family().single);
      break;
  }
}

// XINUSE, the register states in use (XGETBV with ECX = 1), where the CPU reports it.
bool VectorStateInUse(std::uint64_t& inUse) {
#if defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 0xD) return false;
  __cpuid_count(0xD, 1, eax, ebx, ecx, edx);
  if ((eax & (1u << 2)) == 0) return false;
  std::uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
  inUse = std::uint64_t{high} << 32 | low;
  return true;
#else
  (void)inUse;
  return false;
#endif
}

// The single-stream SHA paths use the legacy SSE encoding, which slows down badly while the
// upper halves of YMM0-15 or ZMM0-15 are in use: the kernels must hand them back free.
TEST_P(LanePathTest, ReturnsWithTheUpperHalvesOfTheVectorRegistersFree) {
  const std::vector<std::string> messages(3, RandomBytes(5000, 8));
  (void)Hash(messages, {true, 0}, 1);
  std::uint64_t inUse = 0;
  if (!VectorStateInUse(inUse)) GTEST_SKIP() << "this CPU does not report the state in use";
  constexpr std::uint64_t kUpperYmm = 1u << 2, kUpperZmm = 1u << 6;
  EXPECT_EQ(inUse & (kUpperYmm | kUpperZmm), 0u) << "XINUSE " << std::hex << inUse;
}

INSTANTIATE_TEST_SUITE_P(EveryPath, LanePathTest, testing::ValuesIn(AllPaths()),
                         [](const testing::TestParamInfo<PathParam>& param) {
                           const LaneFamily& family = Families()[param.param.family];
                           std::string name =
                               std::string(family.name) + "_" + family.pathName(param.param.path);
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

bool ForcedByEnvironment() {
  const char* value = std::getenv("QUVSUM_FORCE_PORTABLE");
  return value != nullptr && std::string_view(value) == "1";
}

TEST(LanePathChoice, FirstPathTheCpuRunsOrThePortableOneWhenForced) {
  const auto chosen = ChosenLanePaths();
  ASSERT_EQ(chosen.size(), Families().size());
  for (std::size_t f = 0; f < Families().size(); ++f) {
    const LaneFamily& family = Families()[f];
    SCOPED_TRACE(family.name);
    const std::size_t count = family.pathCount;
    ASSERT_GE(count, 1u);
    EXPECT_TRUE(family.pathRuns(count - 1));
    EXPECT_STREQ(family.pathName(count - 1), "portable");
    std::set<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
      names.insert(family.pathName(i));
      EXPECT_GE(family.pathLanes(i), 1u);
      EXPECT_LE(family.pathLanes(i), kMaxLanes);
    }
    EXPECT_EQ(names.size(), count);

    std::size_t expected = count - 1;
    if (!ForcedByEnvironment()) {
      expected = 0;
      while (!family.pathRuns(expected)) ++expected;
    }
    EXPECT_EQ(family.chosen(), expected) << "chose " << family.pathName(family.chosen());
    EXPECT_STREQ(chosen[f].path, family.pathName(family.chosen()));
  }
}

// Pieces the manager refuses come straight back with the reason, and leave the job as it was:
// a job in the lanes still ends with the right digest, an ended one keeps its digest.
TEST(LaneJobs, RefusedPiecesComeBackUntouched) {
  const std::string message = RandomBytes(1000, 5);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  const std::string expected = SingleStream<quvsum::Md5Context, 16>(
      quvsum::Md5Init, quvsum::Md5Update, quvsum::Md5Final, message);
  const std::string ofAbc = "900150983cd24fb0d6963f7d28e17f72";

  // A job that never had a first piece: a middle piece, a last one, unknown flags.
  for (const std::uint32_t flags : {std::uint32_t{kUpdate}, std::uint32_t{kLast}, 4u}) {
    Md5LaneManager manager;
    manager.Init();
    Md5LaneJob job;
    job.tag = 7;
    EXPECT_EQ(manager.Submit(&job, bytes, message.size(), flags), &job);
    EXPECT_EQ(job.error, flags == 4 ? JobError::kInvalidFlags : JobError::kNotStarted) << flags;
    EXPECT_EQ(job.status, JobStatus::kIdle);
    EXPECT_EQ(job.tag, 7u);
    EXPECT_EQ(manager.Flush(), nullptr);
  }

  // A job in the lanes (one of several, so it waits there) given another piece.
  Md5LaneManager manager;
  manager.Init();
  ASSERT_GE(manager.LaneCount(), 2u);
  Md5LaneJob job, other;
  EXPECT_EQ(manager.Submit(&job, bytes, message.size(), kEntire), nullptr);
  EXPECT_EQ(job.status, JobStatus::kProcessing);
  EXPECT_EQ(manager.Submit(&job, bytes, 10, kUpdate), &job);
  EXPECT_EQ(job.error, JobError::kAlreadyProcessing);
  EXPECT_EQ(job.status, JobStatus::kProcessing);
  EXPECT_EQ(manager.Submit(&other, bytes, message.size(), kEntire), nullptr);
  std::set<Md5LaneJob*> back;
  while (Md5LaneJob* done = manager.Flush()) back.insert(done);
  EXPECT_EQ(back, (std::set<Md5LaneJob*>{&job, &other}));
  EXPECT_EQ(job.error, JobError::kNone);
  EXPECT_EQ(ToHex(job.digest, 16), expected);
  EXPECT_EQ(ToHex(other.digest, 16), expected);

  // An ended message given a middle piece keeps its digest; a first piece starts it again.
  EXPECT_EQ(manager.Submit(&job, bytes, 10, kUpdate), &job);
  EXPECT_EQ(job.error, JobError::kAlreadyComplete);
  EXPECT_EQ(job.status, JobStatus::kComplete);
  EXPECT_EQ(ToHex(job.digest, 16), expected);
  EXPECT_EQ(manager.Submit(&job, reinterpret_cast<const std::uint8_t*>("abc"), 3, kEntire),
            nullptr);
  EXPECT_EQ(manager.Flush(), &job);
  EXPECT_EQ(job.error, JobError::kNone);
  EXPECT_EQ(ToHex(job.digest, 16), ofAbc);
  EXPECT_EQ(manager.Flush(), nullptr);
}

}  // namespace
}  // namespace quvtest
