// Binding by number and by name: Invoke for every dispatch number, the name look-up, the
// interface description, and events received by number.

#include <gtest/gtest.h>

#include <cstring>

#include "control_fixture.h"
#include "embedded_resources.h"

namespace quvtest {
namespace {

using quv::Variant;

// Each row gives a dispatch number, its arguments and the Variant it returns. A string row and a
// file row for the same algorithm expect the same text because the file holds the same three bytes
// "abc". Methods with no result return an empty Variant.
TEST_F(ControlTest, InvokeReachesEveryMethodByItsNumber) {
  const std::string file = dir.Write("abc", "abc");
  struct Case {
    std::int32_t number;
    std::vector<Variant> args;
    Variant expected;
  };
  // clang-format off
  const Case cases[] = {
      {0x60030004, {"abc", 3}, "352441c2"},
      {0x60030005, {"abc", 3}, "b5cf4a26"},
      {0x60030006, {"abc", 3}, "90015098"},
      {0x60030007, {"abc", 3}, "900150983cd24fb0d6963f7d28e17f72"},
      {0x60030008, {"abc", 3}, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {0x60030009, {"abc", 3}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {0x6003000A, {"abc", 3}, "024d0127"},
      {0x6003000B, {file},     "352441c2"},
      {0x6003000C, {file},     "900150983cd24fb0d6963f7d28e17f72"},
      {0x6003000D, {file},     "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {0x6003000E, {file},     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {0x6003000F, {file},     "90015098"},
      {0x60030010, {file},     "b5cf4a26"},
      {0x60030011, {file},     "024d0127"},
      {0x60030013, {},         "QUV Checksum 2.7.0"},
      {0x60030003, {},         Variant()},  // About: no display in these tests
      {0x60030016, {},         Variant()},
      {0x60030017, {},         Variant()},
      {0x60030018, {},         Variant()},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // Invoke takes the arguments by non-const reference, so each row's const vector is copied
    // first.
    std::vector<Variant> args = c.args;
    EXPECT_EQ(control->Invoke(c.number, args), c.expected);
  }
  // The background job returns an empty Variant at once. Its result arrives only as a Finished
  // event after the timer has driven the job to its end, and it must equal the CRC-32 of "abc"
  // from the first row.
  std::vector<Variant> job = {"crc32", file};
  EXPECT_EQ(control->Invoke(0x60030015, job), Variant());
  TickUntilIdle();
  EXPECT_EQ(recorder.events.back(), "Finished 352441c2");
}

// Unknown numbers, a wrong argument count, wrong argument types or order, and an empty Variant all
// throw DispatchError. Each row checks only that its reason text occurs somewhere in the message.
TEST_F(ControlTest, InvokeRefusesWhatDoesNotFit) {
  struct Case {
    std::int32_t number;
    std::vector<Variant> args;
    const char* reason;
  };
  const Case cases[] = {
      {0x60030000, {}, "no method with dispatch number 0x60030000"},
      {0x60030012, {}, "no method with dispatch number 0x60030012"},
      {0x60030014, {}, "no method with dispatch number 0x60030014"},
      {-1, {}, "no method"},
      {0x60030004,
       {"abc"},
       "CRC32String(TheString: text, Length: integer) cannot be called with (text)"},
      {0x60030004, {3, "abc"}, "cannot be called with (integer, text)"},
      {0x6003000B, {Variant()}, "cannot be called with (empty)"},
      {0x60030013, {1}, "ControlName() cannot be called"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<Variant> args = c.args;
    try {
      control->Invoke(c.number, args);
      // Reached only if Invoke returned instead of throwing.
      ADD_FAILURE() << "accepted";
    } catch (const quv::DispatchError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
  // A refused call must not start anything, so the recorder advised in SetUp has seen no event.
  EXPECT_TRUE(recorder.events.empty());
}

TEST(InterfaceDescription, NamesNumbersAndIdentities) {
  // Name look-up ignores case, and a name absent from the description yields kUnknownName instead
  // of a method number.
  EXPECT_EQ(quv::MethodNumberOf("SHA256String"), 0x60030009);
  EXPECT_EQ(quv::MethodNumberOf("sha256string"), 0x60030009);  // names match in any case
  EXPECT_EQ(quv::MethodNumberOf("MD5_32file"), 0x6003000F);
  EXPECT_EQ(quv::MethodNumberOf("GetStatus"), quv::kUnknownName);
  EXPECT_EQ(quv::EventNumberOf("ErrorCode"), 3);
  const quv::InterfaceDescription& d = quv::QUVChecksumDescription();
  EXPECT_EQ(d.libraryName, "QUVChecksum_s270");
  EXPECT_EQ(d.libraryGuid, "{3F253449-F0D9-48AC-A934-4240E889F31B}");
  EXPECT_EQ(d.libraryMajorVersion, 4);
  EXPECT_EQ(d.classGuid, "{702699DE-7E14-4BC0-AB21-1BB44506A4A8}");
  EXPECT_EQ(d.defaultInterface.name, "_QUVChecksum");
  EXPECT_EQ(d.defaultInterface.guid, "{6CCE73D4-5B66-4A82-83C3-BCE15EAEE9A8}");
  EXPECT_EQ(d.eventInterface.name, "__QUVChecksum");
  EXPECT_EQ(d.eventInterface.guid, "{8FE0C879-7C9B-491C-9B62-AD38B67F7BA1}");
  // ASSERT stops the test here if the member counts differ, before front and back are read.
  ASSERT_EQ(d.defaultInterface.members.size(), 20u);
  EXPECT_EQ(d.defaultInterface.members.front().name, "About");
  EXPECT_EQ(d.defaultInterface.members.back().name, "CancelExecution");
  ASSERT_EQ(d.eventInterface.members.size(), 3u);
}

std::string ResourceBytes(const char* name) {
  // The span is copied into a std::string so that comparisons include embedded NUL bytes. A name
  // that is not found gives an empty span and therefore an empty string.
  const std::span<const std::uint8_t> bytes = quv::resources::Find(name);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// "{6CCE73D4-5B66-...}" in its binary layout: three little-endian fields, then eight bytes.
std::string GuidBytes(std::string_view text) {
  // Keeping only hex digits drops the braces and hyphens, leaving just the digits to be turned
  // into bytes.
  std::string hex;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  }
  const std::string b = FromHex(hex);
  // The first field is four bytes and the next two are two bytes each, all stored little-endian,
  // so each is reversed: 6C CE 73 D4 becomes D4 73 CE 6C. The last eight bytes keep their order.
  const std::string swapped = {b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6]};
  return swapped + b.substr(8);
}

TEST(ComponentResources, InterfaceIdentifiersAndToolboxBitmap) {
  const quv::InterfaceDescription& d = quv::QUVChecksumDescription();
  // Each identifier resource is expected to be a four-byte little-endian length of 16 followed by
  // the 16 GUID bytes.
  const std::string length16("\x10\0\0\0", 4);
  EXPECT_EQ(ResourceBytes("_IID_QUVCHECKSUM"), length16 + GuidBytes(d.defaultInterface.guid));
  EXPECT_EQ(ResourceBytes("_SRCIID_QUVCHECKSUM"), length16 + GuidBytes(d.eventInterface.guid));
  // Names are whole and exact: no prefix, no other case, no neighbour's bytes.
  for (const char* name : {"", "_IID_QUVCHECKSU", "_iid_quvchecksum", "BITMAP/3000", "RCDATA/2",
                           "/quvchecksum/BITMAP/30000"}) {
    EXPECT_TRUE(quv::resources::Find(name).empty()) << name;
  }
  const std::string bitmap = ResourceBytes("BITMAP/30000");
  ASSERT_GT(bitmap.size(), 54u);
  std::int32_t width = 0, height = 0;
  std::uint16_t bits = 0;
  // Offsets 18, 22 and 28 are the width, height and bits-per-pixel fields of the standard BMP
  // headers, which start with "BM". The size check above keeps these reads inside the data.
  std::memcpy(&width, bitmap.data() + 18, 4);
  std::memcpy(&height, bitmap.data() + 22, 4);
  std::memcpy(&bits, bitmap.data() + 28, 2);
  EXPECT_EQ(bitmap.substr(0, 2), "BM");
  EXPECT_EQ(width, 16);
  EXPECT_EQ(height, 15);
  EXPECT_EQ(bits, 24);
}

// A sink by number sees the events' numbers and arguments, and may change them.
TEST_F(ControlTest, EventsByNumber) {
  struct ByNumber : quv::QUVChecksumDispatchEvents {
    void Invoke(std::int32_t number, std::vector<Variant>& args) override {
      std::string line = std::to_string(number);
      for (const Variant& arg : args) {
        if (arg.type() == Variant::Type::kInt32) {
          line.append(" ").append(std::to_string(arg.int32()));
        } else {
          line.append(" [").append(arg.text()).append("]");
        }
      }
      seen.push_back(line);
      // A Progress of 100 is rewritten in place to 55. The last check shows that the recorder,
      // advised earlier, still logged 100.
      if (number == 2 && args[0].int32() == 100) args[0] = 55;
    }
    std::vector<std::string> seen;
  } sink;
  control->Advise(sink);
  // The empty path fails first: event 2 with 0, then ErrorCode 3, then Finished with an empty
  // text. The CRC-32 job then reports 0, 100 and its sum, which puts "Progress 100" at index 4 of
  // the recorder's events.
  control->NewCheckSumFile("md5", "");
  control->NewCheckSumFile("crc32", dir.Write("abc", "abc"));
  Tick();
  EXPECT_EQ(sink.seen, (std::vector<std::string>{"2 0", "3 3 [The input file is empty ]", "1 []",
                                                 "2 0", "2 100", "1 [352441c2]"}));
  // The by-name sink connected before it saw the values before the change.
  EXPECT_EQ(recorder.events[4], "Progress 100");
}

}  // namespace
}  // namespace quvtest
