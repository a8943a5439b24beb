// Binding by number: QUVChecksum::Invoke checks the arguments against the interface
// description and calls the method through its virtual slot.

#include <cstdio>
#include <string>

#include "quvchecksum/QUVChecksum.h"
#include "quvchecksum/quvchecksum.h"

namespace quv {
namespace {

// Formats the number's unsigned bits as 0x and eight upper-case hex digits, so -1 gives
// 0xFFFFFFFF; the 16 bytes hold those ten characters and the terminator.
std::string Hex(std::int32_t number) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(number));
  return text;
}

// The method as messages show it, such as name(a: T, b: U), built from the interface description's
// parameter names and type names.
std::string Signature(const MemberDescription& method) {
  std::string text = std::string(method.name) + "(";
  for (std::size_t i = 0; i < method.parameters.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::string(method.parameters[i].name) + ": " + TypeName(method.parameters[i].type);
  }
  return text + ")";
}

// Refuses an unknown dispatch number, and any argument list whose count or any type differs from
// the description's parameters. Types must match exactly, with no conversion tried, and the
// message sets the given types against the expected signature.
const MemberDescription& CheckCall(std::int32_t dispatchNumber, const std::vector<Variant>& args) {
  const MemberDescription* method = MethodAt(dispatchNumber);
  if (method == nullptr) {
    throw DispatchError("QUVChecksum has no method with dispatch number " + Hex(dispatchNumber));
  }
  bool fits = args.size() == method->parameters.size();
  // Stops at the first mismatch; a count mismatch skips the loop entirely, so args is never
  // indexed past the parameters.
  for (std::size_t i = 0; fits && i < args.size(); ++i) {
    fits = args[i].type() == method->parameters[i].type;
  }
  if (!fits) {
    std::string given;
    for (std::size_t i = 0; i < args.size(); ++i) {
      given += std::string(i > 0 ? ", " : "") + TypeName(args[i].type());
    }
    throw DispatchError(Signature(*method) + " cannot be called with (" + given + ")");
  }
  return *method;
}

}  // namespace

// CheckCall runs first and throws on any mismatch, so the accessors below read arguments whose
// count and types are already right, and the switch only picks the method. Methods without a
// result return an empty Variant.
Variant QUVChecksum::Invoke(std::int32_t dispatchNumber, std::vector<Variant>& args) {
  CheckCall(dispatchNumber, args);
  // Returns a reference into args, valid while args is, which lasts through each call below.
  auto text = [&](std::size_t i) -> const std::string& { return args[i].text(); };
  auto number = [&](std::size_t i) { return args[i].int32(); };
  switch (dispatchNumber) {
    case QUVCHECKSUM_DISPID_ABOUT:
      About();
      return {};
    case QUVCHECKSUM_DISPID_CRC32STRING:
      return CRC32String(text(0), number(1));
    case QUVCHECKSUM_DISPID_QUV32STRING:
      return QUV32String(text(0), number(1));
    case QUVCHECKSUM_DISPID_MD5_32STRING:
      return MD5_32String(text(0), number(1));
    case QUVCHECKSUM_DISPID_MD5STRING:
      return MD5String(text(0), number(1));
    case QUVCHECKSUM_DISPID_SHA1STRING:
      return SHA1String(text(0), number(1));
    case QUVCHECKSUM_DISPID_SHA256STRING:
      return SHA256String(text(0), number(1));
    case QUVCHECKSUM_DISPID_ADLER32STRING:
      return Adler32String(text(0), number(1));
    case QUVCHECKSUM_DISPID_CRC32FILE:
      return CRC32File(text(0));
    case QUVCHECKSUM_DISPID_MD5FILE:
      return MD5File(text(0));
    case QUVCHECKSUM_DISPID_SHA1FILE:
      return SHA1File(text(0));
    case QUVCHECKSUM_DISPID_SHA256FILE:
      return SHA256File(text(0));
    case QUVCHECKSUM_DISPID_MD5_32FILE:
      return MD5_32file(text(0));
    case QUVCHECKSUM_DISPID_QUV32FILE:
      return QUV32file(text(0));
    case QUVCHECKSUM_DISPID_ADLER32FILE:
      return Adler32file(text(0));
    case QUVCHECKSUM_DISPID_CONTROLNAME:
      return ControlName();
    case QUVCHECKSUM_DISPID_NEWCHECKSUMFILE:
      NewCheckSumFile(text(0), text(1));
      return {};
    case QUVCHECKSUM_DISPID_PAUSEEXECUTION:
      PauseExecution();
      return {};
    case QUVCHECKSUM_DISPID_RESUMEEXECUTION:
      ResumeExecution();
      return {};
    case QUVCHECKSUM_DISPID_CANCELEXECUTION:
      CancelExecution();
      return {};
  }
  // Reached only for a number the description knows but the switch does not handle, since
  // CheckCall has already refused numbers without a description.
  throw DispatchError("QUVChecksum has no method with dispatch number " + Hex(dispatchNumber));
}

}  // namespace quv
