// Known answers: our tables (through the string commands and, with the same bytes on disk,
// through the file commands), the NIST SHAVS byte-oriented files and the RFC 1321 suite.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine_loader.h"
#include "test_files.h"
#include "vector_files.h"

namespace quvtest {
namespace {

// Pairs each string command with its file command; ReplayTable looks commands up with at(), so a
// table column naming a command missing here throws std::out_of_range instead of being skipped.
const std::map<std::string, std::string> kFileCommandOf = {
    {"crc32string", "crc32file"},   {"adler32string", "adler32file"}, {"quv32string", "quv32file"},
    {"md5string", "md5file"},       {"md532string", "md532file"},     {"sha1string", "sha1file"},
    {"sha256string", "sha256file"},
};

// Writes each row to the same file "input" in a fresh temporary folder, overwriting it per row,
// then checks every column both ways: table.commands[i] and row.expected[i] run in parallel, so
// the string and file commands must give the same text.
void ReplayTable(const std::string& name) {
  const VectorTable table = ReadVectorTable(std::string(QUV_TEST_DATA_DIR) + "/" + name);
  // A table that parsed to no rows would otherwise pass without checking anything.
  ASSERT_FALSE(table.rows.empty());
  const Engine& engine = TheEngine();
  TempDir dir;
  for (const VectorRow& row : table.rows) {
    const std::string path = dir.Write("input", row.input);
    for (std::size_t i = 0; i < table.commands.size(); ++i) {
      const std::string& command = table.commands[i];
      SCOPED_TRACE(command + " of " + row.label);
      EXPECT_EQ(engine.StringSum(command.c_str(), row.input), row.expected[i]);
      EXPECT_EQ(engine.FileSum(kFileCommandOf.at(command).c_str(), path), row.expected[i]);
    }
  }
}

TEST(KnownAnswers, Checksum32Table) {
  ReplayTable("checksum32.vec");
}
TEST(KnownAnswers, Md5Table) {
  ReplayTable("md5.vec");
}
TEST(KnownAnswers, ShaTable) {
  ReplayTable("sha.vec");
}

struct ResponseFile {
  const char* file;
  const char* command;
};

class PublishedVectors : public testing::TestWithParam<ResponseFile> {};

TEST_P(PublishedVectors, StringCommandGivesEveryDigest) {
  const std::string path = std::string(QUV_VECTOR_DIR) + "/" + GetParam().file;
  const auto vectors = ReadResponseFile(path);
  // Seven is a floor below which the file is taken as missing or unreadable rather than as a short
  // suite.
  ASSERT_GE(vectors.size(), 7u) << path << " (Debian package python3-cryptography-vectors)";
  const Engine& engine = TheEngine();
  for (const DigestVector& vector : vectors) {
    SCOPED_TRACE(std::to_string(vector.message.size()) + "-byte message");
    EXPECT_EQ(engine.StringSum(GetParam().command, vector.message), vector.digest);
  }
}

INSTANTIATE_TEST_SUITE_P(Nist, PublishedVectors,
                         testing::Values(ResponseFile{"SHA1/SHA1ShortMsg.rsp", "sha1string"},
                                         ResponseFile{"SHA1/SHA1LongMsg.rsp", "sha1string"},
                                         ResponseFile{"SHA2/SHA256ShortMsg.rsp", "sha256string"},
                                         ResponseFile{"SHA2/SHA256LongMsg.rsp", "sha256string"},
                                         ResponseFile{"MD5/rfc-1321.txt", "md5string"}),
                         [](const testing::TestParamInfo<ResponseFile>& param) {
                           // Builds the test name from the file path, e.g.
                           // "SHA2/SHA256ShortMsg.rsp" keeps "SHA256ShortMsg.rsp", then
                           // "SHA256ShortMsg".
                           std::string name = param.param.file;
                           name = name.substr(name.find('/') + 1);
                           name = name.substr(0, name.find('.'));
                           // Test names may hold only letters, digits and underscores, so
                           // "MD5/rfc-1321.txt" becomes "rfc_1321".
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace quvtest
