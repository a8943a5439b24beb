// The call bridge: refusals with their message boxes, texts in and out of the engine.

#include <gtest/gtest.h>

#include "deployment_fixture.h"

namespace quvtest {
namespace {

using quv::deployment::kFalse;
using quv::deployment::ZipClass;

std::string ResultBufferText() {
  return std::string(300, ' ') + '\0';
}

TEST_F(DeploymentTest, EveryRefusedCallReturnsZeroAndShowsItsOwnBox) {
  ZipClass zip;  // never initialised
  std::string command = "crc32string", text = "abc", result = ResultBufferText();
  EXPECT_EQ(zip.CallWindow2(command, text, result, 3), 0);
  EXPECT_EQ(command, "crc32string");
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(result, ResultBufferText());
  EXPECT_EQ(zip.CallWindowLONG("getstatus", 0, 0, 0), 0);
  EXPECT_EQ(zip.CallWindow("pause", " ", " ", " "), 0);
  EXPECT_EQ(messages, std::vector<std::string>(3, "error loading the dll"));

  // A module without its entry: the other text, whatever the loaded flag says.
  int anything = 0;
  zip.EngineModule = &anything;
  zip.EngineLoaded = quv::deployment::kTrue;
  messages.clear();
  EXPECT_EQ(zip.CallWindowLONG("getstatus", 0, 0, 0), 0);
  EXPECT_EQ(messages, std::vector<std::string>{"error locating the interface1 function "});
}

class LoadedBridgeTest : public DeploymentTest {
 protected:
  void SetUp() override {
    DeploymentTest::SetUp();
    zip.Init(kFalse);
    ASSERT_EQ(zip.IsLoaded(), quv::deployment::kTrue);
  }
  void TearDown() override {
    zip.Deinit();
    DeploymentTest::TearDown();
  }
  ZipClass zip;
};

TEST_F(LoadedBridgeTest, TextsComeBackCutAtTheirFirstNul) {
  std::string command = "sha1string", text = "abc", result = ResultBufferText();
  EXPECT_EQ(zip.CallWindow2(command, text, result, 3), 1);
  EXPECT_EQ(result, "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(command, "sha1string");
  EXPECT_EQ(text, "abc");

  // A NUL inside an input: the engine digests all `number` bytes, the text comes back cut.
  command = "crc32string";
  text = std::string("a\0b", 3);
  result = ResultBufferText();
  zip.CallWindow2(command, text, result, 3);
  EXPECT_EQ(result, "15e87871");
  EXPECT_EQ(text, "a");

  // An empty text reaches the engine as a single zero byte.
  command = "md5string";
  text.clear();
  result = ResultBufferText();
  zip.CallWindow2(command, text, result, 0);
  EXPECT_EQ(result, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(LoadedBridgeTest, UntouchedBufferComesBackWhole) {
  std::string command = "md5file", path = "/nonexistent/quvsum", result = ResultBufferText();
  testing::internal::CaptureStdout();
  EXPECT_EQ(zip.CallWindow2(command, path, result, 0), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, std::string(300, ' '));

  // "getsum" with 300 blanks and no NUL of the caller's: the job's text, here the empty one.
  command = "getsum";
  std::string buffer(300, ' '), unused;
  zip.CallWindow2(command, buffer, unused, 0);
  EXPECT_EQ(buffer, "");
}

TEST_F(LoadedBridgeTest, NumbersAndTextsOfTheOtherShapesReachTheEngine) {
  const std::int32_t zero = 0;
  EXPECT_EQ(zip.CallWindowLONG("getstatus", zero, zero, 0), 0);
  EXPECT_EQ(zip.CallWindowLONG("getprogress", zero, zero, 0), 0);
  EXPECT_EQ(zip.CallWindow("pause", " ", " ", " "), 0);
  EXPECT_EQ(zip.CallWindow("resume", " ", " ", " "), 0);
  EXPECT_EQ(zip.CallWindow("cancel", " ", " ", " "), 0);
  EXPECT_EQ(zip.CallWindowLONG("no such command", 5, 6, 7), 0);
  EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace quvtest
