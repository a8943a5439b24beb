// The control's interface description, kept once: Invoke and the name look-up use it, and
// the installed IDL file is written from it.

#include "quvchecksum/InterfaceDescription.h"

#include <algorithm>
#include <cctype>

#include "quvchecksum/quvchecksum.h"

namespace quv {
namespace {

using T = Variant::Type;

// The seven string methods share this list: the text, then the Length that limits how many of its
// bytes are digested; callers pass arguments in this order.
constexpr ParameterDescription kStringParameters[] = {{"TheString", T::kText},
                                                      {"Length", T::kInt32}};
constexpr ParameterDescription kFileParameters[] = {{"InputFile", T::kText}};
// NewCheckSumFile takes the algorithm name first and the path second.
constexpr ParameterDescription kJobParameters[] = {{"CheckSelection", T::kText},
                                                   {"InputFile", T::kText}};
constexpr ParameterDescription kFinishedParameters[] = {{"CheckSumString", T::kText}};
constexpr ParameterDescription kProgressParameters[] = {{"Value", T::kInt32}};
// ErrorCode carries the number first and its description second, the order in which the event
// callback receives them.
constexpr ParameterDescription kErrorCodeParameters[] = {{"ErrorNumber", T::kInt32},
                                                         {"ErrorDescription", T::kText}};

// clang-format off
constexpr MemberDescription kMethods[] = {
    {"About",           0x60030003, {},                T::kEmpty},
    {"CRC32String",     0x60030004, kStringParameters, T::kText},
    {"QUV32String",     0x60030005, kStringParameters, T::kText},
    {"MD5_32String",    0x60030006, kStringParameters, T::kText},
    {"MD5String",       0x60030007, kStringParameters, T::kText},
    {"SHA1String",      0x60030008, kStringParameters, T::kText},
    {"SHA256String",    0x60030009, kStringParameters, T::kText},
    {"Adler32String",   0x6003000A, kStringParameters, T::kText},
    {"CRC32File",       0x6003000B, kFileParameters,   T::kText},
    {"MD5File",         0x6003000C, kFileParameters,   T::kText},
    {"SHA1File",        0x6003000D, kFileParameters,   T::kText},
    {"SHA256File",      0x6003000E, kFileParameters,   T::kText},
    {"MD5_32file",      0x6003000F, kFileParameters,   T::kText},
    {"QUV32file",       0x60030010, kFileParameters,   T::kText},
    {"Adler32file",     0x60030011, kFileParameters,   T::kText},
    {"ControlName",     0x60030013, {},                T::kText},
    {"NewCheckSumFile", 0x60030015, kJobParameters,    T::kEmpty},
    {"PauseExecution",  0x60030016, {},                T::kEmpty},
    {"ResumeExecution", 0x60030017, {},                T::kEmpty},
    {"CancelExecution", 0x60030018, {},                T::kEmpty},
};

// Events return nothing, so each has kEmpty as its result type; their numbers 1 to 3 are the event
// dispatch numbers the callback sees.
constexpr MemberDescription kEvents[] = {
    {"Finished",  1, kFinishedParameters,  T::kEmpty},
    {"Progress",  2, kProgressParameters,  T::kEmpty},
    {"ErrorCode", 3, kErrorCodeParameters, T::kEmpty},
};
// clang-format on

// The C interface's named numbers are the table's: each constant with its member's name.
constexpr std::int32_t NumberIn(std::span<const MemberDescription> members,
                                std::string_view name, std::int32_t none) {
  // Compares names exactly, because std::tolower is not constexpr and this runs at compile time: a
  // constant's name must be spelled as in the table, e.g. "MD5_32file" with a lowercase f.
  for (const MemberDescription& member : members) {
    if (member.name == name) return member.dispatchNumber;
  }
  return none;
}
// Pairs a constant from the C header with the member name it must belong to.
struct NamedNumber {
  std::int32_t value;
  std::string_view name;
};
constexpr NamedNumber kCMethodNumbers[] = {
    {QUVCHECKSUM_DISPID_ABOUT, "About"},
    {QUVCHECKSUM_DISPID_CRC32STRING, "CRC32String"},
    {QUVCHECKSUM_DISPID_QUV32STRING, "QUV32String"},
    {QUVCHECKSUM_DISPID_MD5_32STRING, "MD5_32String"},
    {QUVCHECKSUM_DISPID_MD5STRING, "MD5String"},
    {QUVCHECKSUM_DISPID_SHA1STRING, "SHA1String"},
    {QUVCHECKSUM_DISPID_SHA256STRING, "SHA256String"},
    {QUVCHECKSUM_DISPID_ADLER32STRING, "Adler32String"},
    {QUVCHECKSUM_DISPID_CRC32FILE, "CRC32File"},
    {QUVCHECKSUM_DISPID_MD5FILE, "MD5File"},
    {QUVCHECKSUM_DISPID_SHA1FILE, "SHA1File"},
    {QUVCHECKSUM_DISPID_SHA256FILE, "SHA256File"},
    {QUVCHECKSUM_DISPID_MD5_32FILE, "MD5_32file"},
    {QUVCHECKSUM_DISPID_QUV32FILE, "QUV32file"},
    {QUVCHECKSUM_DISPID_ADLER32FILE, "Adler32file"},
    {QUVCHECKSUM_DISPID_CONTROLNAME, "ControlName"},
    {QUVCHECKSUM_DISPID_NEWCHECKSUMFILE, "NewCheckSumFile"},
    {QUVCHECKSUM_DISPID_PAUSEEXECUTION, "PauseExecution"},
    {QUVCHECKSUM_DISPID_RESUMEEXECUTION, "ResumeExecution"},
    {QUVCHECKSUM_DISPID_CANCELEXECUTION, "CancelExecution"},
};
constexpr NamedNumber kCEventNumbers[] = {
    {QUVCHECKSUM_EVENT_FINISHED, "Finished"},
    {QUVCHECKSUM_EVENT_PROGRESS, "Progress"},
    {QUVCHECKSUM_EVENT_ERRORCODE, "ErrorCode"},
};
// The size check catches a table member with no constant, for example a new method added to
// kMethods alone; the loop catches a constant whose name is missing from the table or whose number
// differs.
constexpr bool AllMatch(std::span<const NamedNumber> named,
                        std::span<const MemberDescription> members) {
  if (named.size() != members.size()) return false;
  for (const NamedNumber& entry : named) {
    if (NumberIn(members, entry.name, kUnknownName) != entry.value) return false;
  }
  return true;
}
// Any mismatch between the header's enums and the tables stops the build here, instead of
// surfacing as a wrong dispatch at run time.
static_assert(AllMatch(kCMethodNumbers, kMethods), "QUVCHECKSUM_DISPID_... differ from the table");
static_assert(AllMatch(kCEventNumbers, kEvents), "QUVCHECKSUM_EVENT_... differ from the table");

// Shared by the class and both interfaces in the description below.
constexpr char kHelpString[] = "QUV Software Checksum OCX";

// The library, its class, the method interface built from kMethods and the event interface built
// from kEvents; the IDL file and Invoke read this one object, so they see the same member lists.
constexpr InterfaceDescription kDescription = {
    .libraryName = "QUVChecksum_s270",
    .libraryGuid = "{3F253449-F0D9-48AC-A934-4240E889F31B}",
    .libraryMajorVersion = 4,
    .libraryMinorVersion = 0,
    .libraryLocale = 0,
    .libraryHelpString = "QUV Checksum 2.7.0",
    .className = "QUVChecksum",
    .classGuid = "{702699DE-7E14-4BC0-AB21-1BB44506A4A8}",
    .classMajorVersion = 1,
    .classMinorVersion = 0,
    .classHelpString = kHelpString,
    .defaultInterface = {"_QUVChecksum", "{6CCE73D4-5B66-4A82-83C3-BCE15EAEE9A8}", 1, 0,
                         kHelpString, kMethods},
    .eventInterface = {"__QUVChecksum", "{8FE0C879-7C9B-491C-9B62-AD38B67F7BA1}", 1, 0, kHelpString,
                       kEvents},
};

// Case-insensitive, byte by byte: "md5file" matches "MD5File", while texts of different lengths
// never match; the cast to unsigned char keeps bytes above 127 valid arguments to std::tolower.
bool SameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The run-time look-up: the first member whose name matches in any case, or kUnknownName when none
// does.
std::int32_t NumberIn(std::span<const MemberDescription> members, std::string_view name) {
  for (const MemberDescription& member : members) {
    if (SameName(member.name, name)) return member.dispatchNumber;
  }
  return kUnknownName;
}

}  // namespace

// A reference to a constant with static storage, valid for the whole run of the program.
const InterfaceDescription& QUVChecksumDescription() {
  return kDescription;
}

std::int32_t MethodNumberOf(std::string_view name) {
  return NumberIn(kMethods, name);
}

std::int32_t EventNumberOf(std::string_view name) {
  return NumberIn(kEvents, name);
}

// Looks up by exact dispatch number; nullptr means the number names no method.
const MemberDescription* MethodAt(std::int32_t dispatchNumber) {
  for (const MemberDescription& method : kMethods) {
    if (method.dispatchNumber == dispatchNumber) return &method;
  }
  return nullptr;
}

// The switch has no default, so a value outside the three enumerators falls through to "unknown".
const char* TypeName(Variant::Type type) {
  switch (type) {
    case Variant::Type::kEmpty:
      return "empty";
    case Variant::Type::kInt32:
      return "integer";
    case Variant::Type::kText:
      return "text";
  }
  return "unknown";
}

}  // namespace quv
