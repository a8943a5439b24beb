// Every code path of every algorithm on this machine, side by side with the portable one: the
// known answers, random inputs of every length around the vector and block widths, random
// splits, misaligned starts and, for the running sums, arbitrary start values. Each test runs
// once per path and is skipped where this CPU cannot run the path. The choice itself follows
// the ladder, or picks the portable path under QUVSUM_FORCE_PORTABLE=1 (test.sh runs the
// engine tests both ways).

#include <gtest/gtest.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "algorithms/checksum32.h"
#include "algorithms/chosen_paths.h"
#include "algorithms/code_path.h"
#include "algorithms/md5.h"
#include "algorithms/quv32_block.h"
#include "algorithms/sha1.h"
#include "algorithms/sha256.h"
#include "test_files.h"
#include "vector_files.h"

namespace quvtest {
namespace {

using Pieces = std::vector<std::string_view>;

std::string Hex32(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof(text), "%08x", value);
  return text;
}

const std::uint8_t* Bytes(std::string_view piece) {
  return reinterpret_cast<const std::uint8_t*>(piece.data());
}

// One algorithm family as the tests see it: its paths, and the result text of a run of
// pieces through path number `path`, from `start` (ignored by the digests).
struct Family {
  const char* name;
  const char* command;  // its column in tests/data/*.vec
  const char* vectorFile;
  std::vector<const char*> responseFiles;  // NIST SHAVS / RFC 1321, under QUV_VECTOR_DIR
  bool hasStartValue;
  std::function<std::size_t()> pathCount;
  std::function<const char*(std::size_t)> pathName;
  std::function<bool(std::size_t)> pathRuns;
  std::function<std::string(std::size_t, std::uint32_t, const Pieces&)> run;
  std::function<std::size_t()> chosen;  // the index of the path this process uses
  // One call of the path's function on `bytes`, and nothing else.
  std::function<void(std::size_t, const std::string&)> callOnce;
};

template <class Path>
void DescribePaths(Family& family, std::span<const Path> (*paths)(), const Path& (*chosen)()) {
  family.pathCount = [paths] { return paths().size(); };
  family.pathName = [paths](std::size_t i) { return paths()[i].name; };
  family.pathRuns = [paths](std::size_t i) { return paths()[i].Runs(quvsum::HostCpu()); };
  family.chosen = [paths, chosen] { return static_cast<std::size_t>(&chosen() - paths().data()); };
  family.callOnce = [paths](std::size_t i, const std::string& bytes) {
    if constexpr (std::is_same_v<Path, quvsum::RunningValuePath>) {
      volatile std::uint32_t value =
          paths()[i].function(0, Bytes(bytes), static_cast<std::uint32_t>(bytes.size()));
      (void)value;
    } else {
      std::uint32_t state[8] = {};
      paths()[i].function(state, Bytes(bytes), bytes.size() / quvsum::kBlockBytes);
    }
  };
}

Family SumFamily(const char* name, const char* command,
                 std::span<const quvsum::RunningValuePath> (*paths)(),
                 const quvsum::RunningValuePath& (*chosen)()) {
  Family family{name, command, "checksum32.vec", {}, true, {}, {}, {}, {}, {}, {}};
  DescribePaths(family, paths, chosen);
  family.run = [paths](std::size_t path, std::uint32_t start, const Pieces& pieces) {
    std::uint32_t value = start;
    for (std::string_view piece : pieces) {
      value = paths()[path].function(value, Bytes(piece), static_cast<std::uint32_t>(piece.size()));
    }
    return Hex32(value);
  };
  return family;
}

template <class Context, std::size_t DigestBytes>
Family DigestFamily(const char* name, const char* command, const char* vectorFile,
                    std::vector<const char*> responseFiles,
                    std::span<const quvsum::CompressPath> (*paths)(),
                    const quvsum::CompressPath& (*chosen)(), void (*init)(Context&),
                    void (*update)(quvsum::CompressBlocks, Context&, const std::uint8_t*,
                                   std::uint32_t),
                    void (*final)(quvsum::CompressBlocks, Context&, std::uint8_t*)) {
  Family family{name, command, vectorFile, std::move(responseFiles), false, {}, {}, {}, {}, {}, {}};
  DescribePaths(family, paths, chosen);
  family.run = [=](std::size_t path, std::uint32_t, const Pieces& pieces) {
    const quvsum::CompressBlocks blocks = paths()[path].function;
    Context context;
    init(context);
    for (std::string_view piece : pieces) {
      update(blocks, context, Bytes(piece), static_cast<std::uint32_t>(piece.size()));
    }
    std::uint8_t digest[DigestBytes];
    final(blocks, context, digest);
    return ToHex(digest, DigestBytes);
  };
  return family;
}

const std::vector<Family>& Families() {
  using namespace quvsum;
  static const std::vector<Family> families = {
      SumFamily("Crc32", "crc32string", Crc32Paths, Crc32Path),
      SumFamily("Adler32", "adler32string", Adler32Paths, Adler32Path),
      SumFamily("Quv32", "quv32string", Quv32Paths, Quv32Path),
      DigestFamily<Md5Context, kMd5DigestBytes>("Md5", "md5string", "md5.vec", {"MD5/rfc-1321.txt"},
                                                Md5Paths, Md5Path, Md5Init, Md5UpdateWith,
                                                Md5FinalWith),
      DigestFamily<Sha1Context, kSha1DigestBytes>(
          "Sha1", "sha1string", "sha.vec", {"SHA1/SHA1ShortMsg.rsp", "SHA1/SHA1LongMsg.rsp"},
          Sha1Paths, Sha1Path, Sha1Init, Sha1UpdateWith, Sha1FinalWith),
      DigestFamily<Sha256Context, kSha256DigestBytes>(
          "Sha256", "sha256string", "sha.vec",
          {"SHA2/SHA256ShortMsg.rsp", "SHA2/SHA256LongMsg.rsp"}, Sha256Paths, Sha256Path,
          Sha256Init, Sha256UpdateWith, Sha256FinalWith),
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
    for (std::size_t p = 0; p < Families()[f].pathCount(); ++p) params.push_back({f, p});
  }
  return params;
}

void PrintTo(const PathParam& param, std::ostream* out) {
  const Family& family = Families()[param.family];
  *out << family.name << " " << family.pathName(param.path);
}

class CodePath : public testing::TestWithParam<PathParam> {
 protected:
  void SetUp() override {
    if (!family().pathRuns(GetParam().path)) {
      GTEST_SKIP() << "this CPU (or OS) lacks what " << family().pathName(GetParam().path)
                   << " needs";
    }
  }
  const Family& family() const { return Families()[GetParam().family]; }
  std::size_t portable() const { return family().pathCount() - 1; }
  std::string Run(std::uint32_t start, const Pieces& pieces) const {
    return family().run(GetParam().path, start, pieces);
  }
  std::string RunPortable(std::uint32_t start, const Pieces& pieces) const {
    return family().run(portable(), start, pieces);
  }
  // The start value of the string commands, for the known answers.
  std::uint32_t StandardStart() const {
    return std::string_view(family().command) == "adler32string" ? 1 : 0;
  }
};

TEST_P(CodePath, GivesTheKnownAnswers) {
  const VectorTable table =
      ReadVectorTable(std::string(QUV_TEST_DATA_DIR) + "/" + family().vectorFile);
  std::size_t column = 0;
  while (column < table.commands.size() && table.commands[column] != family().command) ++column;
  ASSERT_LT(column, table.commands.size());
  for (const VectorRow& row : table.rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(Run(StandardStart(), {row.input}), row.expected[column]);
  }
  for (const char* file : family().responseFiles) {
    const auto vectors = ReadResponseFile(std::string(QUV_VECTOR_DIR) + "/" + file);
    ASSERT_GE(vectors.size(), 7u) << file << " (Debian package python3-cryptography-vectors)";
    for (const DigestVector& vector : vectors) {
      SCOPED_TRACE(std::string(file) + ", " + std::to_string(vector.message.size()) + " bytes");
      EXPECT_EQ(Run(0, {vector.message}), vector.digest);
    }
  }
}

// Start values for the running sums: random ones, and those at the edges. For Adler-32 also,
// unless `chaining`, values whose sums are out of range: zlib reduces them in ways of its own
// (a call with no bytes already changes them), so they do not chain, but every path must give
// zlib's result for them call for call.
std::vector<std::uint32_t> StartValues(const Family& family, std::mt19937_64& random,
                                       bool chaining) {
  if (!family.hasStartValue) return {0};
  const bool adler = std::string_view(family.command) == "adler32string";
  std::vector<std::uint32_t> starts = {0, 1, 0x80808080, 0xFFF0FFF0};
  if (!adler || !chaining) {
    starts.insert(starts.end(), {0xFFFFFFFF, 0xFFFFFF00, 0xFFFFFFF0, 0xFFF1FFF1, 0x0000FFF1});
  }
  for (int i = 0; i < 4; ++i) {
    auto value = static_cast<std::uint32_t>(random());
    if (adler && chaining) value = (value >> 16) % 65521 << 16 | (value & 0xFFFF) % 65521;
    starts.push_back(value);
  }
  return starts;
}

TEST_P(CodePath, AgreesWithThePortablePathOnEveryLengthAndAlignment) {
  std::mt19937_64 random(0x51A7 + GetParam().family);
  // Every length up to two QUV32 weight periods (every vector tail and block tail), then the
  // sizes of file blocks and large runs.
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
  for (std::size_t n : {4095, 4096, 4097, 65535, 65536, 65537, (1 << 20) + 3}) {
    lengths.push_back(n);
  }
  const std::string storage = RandomBytes((1 << 20) + 3 + 64, 2027);
  const std::vector<std::uint32_t> starts = StartValues(family(), random, false);
  for (std::size_t length : lengths) {
    const std::string_view data = std::string_view(storage).substr(random() % 64, length);
    const std::uint32_t start = starts[random() % starts.size()];
    ASSERT_EQ(Run(start, {data}), RunPortable(start, {data}))
        << length << " bytes from " << Hex32(start);
  }
  // Every start value over every single byte (zlib has a way of its own for one byte) and
  // over the short runs, where the vector code goes byte by byte.
  for (std::uint32_t start : starts) {
    for (int byte = 0; byte < 256; ++byte) {
      const std::string one(1, static_cast<char>(byte));
      ASSERT_EQ(Run(start, {one}), RunPortable(start, {one})) << byte << " from " << Hex32(start);
    }
    for (std::size_t length = 0; length <= 80; ++length) {
      const std::string_view data = std::string_view(storage).substr(length, length);
      ASSERT_EQ(Run(start, {data}), RunPortable(start, {data}))
          << length << " bytes from " << Hex32(start);
    }
  }
  // A run of one byte value over and over: the sums' lanes at their largest.
  const std::string ones(200000, '\xff');
  for (std::uint32_t start : starts) {
    ASSERT_EQ(Run(start, {ones}), RunPortable(start, {ones})) << "0xff bytes from " << Hex32(start);
  }
}

TEST_P(CodePath, PiecesOfAnySizeGiveTheSameAsOneCall) {
  std::mt19937_64 random(0x9ECE + GetParam().family);
  const std::string storage = RandomBytes(300000, 31);
  const std::vector<std::uint32_t> starts = StartValues(family(), random, true);
  for (int round = 0; round < 40; ++round) {
    const std::size_t length = random() % 20000 + (round == 0 ? 250000 : 0);
    const std::string_view data = std::string_view(storage).substr(random() % 64, length);
    Pieces pieces;
    for (std::size_t at = 0; at < data.size();) {
      // Zero-length pieces, short ones and ones longer than a vector period.
      const std::size_t size = std::min<std::size_t>(
          data.size() - at, random() % 4 == 0 ? 0 : random() % (round % 2 ? 70 : 3000));
      pieces.push_back(data.substr(at, size));
      at += size;
    }
    const std::uint32_t start = starts[random() % starts.size()];
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(pieces.size()) +
                 " pieces from " + Hex32(start));
    const std::string whole = RunPortable(start, {data});
    ASSERT_EQ(Run(start, pieces), whole);
    ASSERT_EQ(Run(start, {data}), whole);
  }
}

// Inputs that end right before a page that cannot be read: a path that loads anything past
// the end of its input (a vector load that runs over, the next block's words loaded ahead of
// time) faults here instead of reading whatever happens to follow and, mostly, ignoring it.
TEST_P(CodePath, ReadsNothingPastTheEndOfItsInput) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t readable = (70000 + page - 1) / page * page;
  void* mapping = mmap(nullptr, readable + page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  char* const end = static_cast<char*>(mapping) + readable;
  ASSERT_EQ(mprotect(end, page, PROT_NONE), 0);
  const std::string bytes = RandomBytes(readable, 4093);
  std::memcpy(mapping, bytes.data(), readable);

  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {4095, 4096, 4097, 65535, 65536, 65537, 65536 + 63}) lengths.push_back(n);
  for (std::size_t length : lengths) {
    const std::string_view atTheEnd(end - length, length);
    const std::string copy(atTheEnd);
    EXPECT_EQ(Run(StandardStart(), {atTheEnd}), RunPortable(StandardStart(), {copy}))
        << length << " bytes";
  }
  munmap(mapping, readable + page);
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

// Code in the legacy SSE encoding (the SHA extensions have no other) slows down badly while
// the upper halves of YMM0-15 or ZMM0-15 are in use, so no path may return with them in use.
TEST_P(CodePath, ReturnsWithTheUpperHalvesOfTheVectorRegistersFree) {
  const std::string bytes = RandomBytes(65536 + 17, 12);
  family().callOnce(GetParam().path, bytes);
  std::uint64_t inUse = 0;
  if (!VectorStateInUse(inUse)) GTEST_SKIP() << "this CPU does not report the state in use";
  constexpr std::uint64_t kUpperYmm = 1u << 2, kUpperZmm = 1u << 6;
  EXPECT_EQ(inUse & (kUpperYmm | kUpperZmm), 0u) << "XINUSE " << std::hex << inUse;
}

INSTANTIATE_TEST_SUITE_P(EveryPath, CodePath, testing::ValuesIn(AllPaths()),
                         [](const testing::TestParamInfo<PathParam>& param) {
                           const Family& family = Families()[param.param.family];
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

TEST(CodePathChoice, FirstPathTheCpuRunsOrThePortableOneWhenForced) {
  for (const Family& family : Families()) {
    SCOPED_TRACE(family.name);
    const std::size_t count = family.pathCount();
    // The ladder ends in a path that runs everywhere, and its names tell the paths apart.
    ASSERT_GE(count, 1u);
    EXPECT_TRUE(family.pathRuns(count - 1));
    std::set<std::string> names;
    for (std::size_t i = 0; i < count; ++i) names.insert(family.pathName(i));
    EXPECT_EQ(names.size(), count);

    std::size_t expected = count - 1;
    if (!ForcedByEnvironment()) {
      expected = 0;
      while (!family.pathRuns(expected)) ++expected;
    }
    EXPECT_EQ(family.chosen(), expected) << "chose " << family.pathName(family.chosen());
  }
}

TEST(CodePathChoice, EachAlgorithmIsNamedWithItsChosenPath) {
  const auto chosen = quvsum::ChosenPaths();
  // clang-format off
  const std::pair<const char*, const char*> expected[] = {
      {"Adler-32", quvsum::Adler32Path().name},
      {"CRC-32",   quvsum::Crc32Path().name},
      {"SHA-256",  quvsum::Sha256Path().name},
      {"SHA-1",    quvsum::Sha1Path().name},
      {"MD5",      quvsum::Md5Path().name},
      {"MD5_32",   quvsum::Md5Path().name},
      {"QUV32",    quvsum::Quv32Path().name},
  };
  // clang-format on
  ASSERT_EQ(chosen.size(), std::size(expected));
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    EXPECT_STREQ(chosen[i].algorithm, expected[i].first);
    EXPECT_STREQ(chosen[i].path, expected[i].second);
  }
}

// The closed form behind the vector paths of QUV32, against the byte loop it replaces: the
// weight of a byte with d bytes after it, and the carrying over of the counters across a run.
TEST(Quv32BlockFormula, WeightsAreThoseOfTheByteLoopAndRepeatEvery512Bytes) {
  const auto w1 = quvsum::Quv32WeightTable(1), w2 = quvsum::Quv32WeightTable(2),
             w3 = quvsum::Quv32WeightTable(3);
  // A byte of value 1 followed by d zero bytes, from zero counters, leaves its weights in
  // counters 1 to 3. Over 1100 distances the table (indexed by 511 - d mod 512) must match.
  std::string run = "\x01";
  for (std::uint32_t d = 0; d < 1100; ++d, run.push_back('\0')) {
    const std::uint32_t value =
        quvsum::Quv32Bytes(0, Bytes(run), static_cast<std::uint32_t>(run.size()));
    const std::uint32_t q = 511 - d % 512;
    SCOPED_TRACE("d = " + std::to_string(d));
    EXPECT_EQ(value & 0xFF, 1u);
    EXPECT_EQ((value >> 8) & 0xFF, static_cast<std::uint8_t>(w1[q]));
    EXPECT_EQ((value >> 16) & 0xFF, static_cast<std::uint8_t>(w2[q]));
    EXPECT_EQ(value >> 24, static_cast<std::uint8_t>(w3[q]));
  }
  // The even/odd tables split the full one between them.
  const auto even = quvsum::Quv32WeightTable(3, 0), odd = quvsum::Quv32WeightTable(3, 1);
  for (std::size_t q = 0; q < 512; ++q) {
    EXPECT_EQ(q % 2 == 0 ? even[q] : odd[q], w3[q]) << q;
    EXPECT_EQ(q % 2 == 0 ? odd[q] : even[q], 0) << q;
  }
}

TEST(Quv32BlockFormula, CountersCarryOverARunAsTheByteLoopDoes) {
  std::mt19937_64 random(5);
  const std::string zeros(5000, '\0');
  // Every length over two periods, then lengths over nearly ten.
  for (std::uint32_t length = 0; length <= zeros.size(); length += length < 1100 ? 1 : 97) {
    const auto value = static_cast<std::uint32_t>(random());
    // A run of zero bytes has weighted sums of zero: only the carrying over is left.
    ASSERT_EQ(quvsum::Quv32Combine(value, length, {0, 0, 0, 0}),
              quvsum::Quv32Bytes(value, Bytes(zeros), length))
        << length << " bytes from " << Hex32(value);
  }
}

}  // namespace
}  // namespace quvtest
