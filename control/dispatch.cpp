// Binding by number: QUVChecksum::Invoke checks the arguments against the interface
// description and calls the method through its virtual slot.

#include <cstdio>
#include <string>

#include "quvchecksum/QUVChecksum.h"

namespace quv {
namespace {

std::string Hex(std::int32_t number) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(number));
  return text;
}

std::string Signature(const MemberDescription& method) {
  std::string text = std::string(method.name) + "(";
  for (std::size_t i = 0; i < method.parameters.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::string(method.parameters[i].name) + ": " + TypeName(method.parameters[i].type);
  }
  return text + ")";
}

const MemberDescription& CheckCall(std::int32_t dispatchNumber, const std::vector<Variant>& args) {
  const MemberDescription* method = MethodAt(dispatchNumber);
  if (method == nullptr) {
    throw DispatchError("QUVChecksum has no method with dispatch number " + Hex(dispatchNumber));
  }
  bool fits = args.size() == method->parameters.size();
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

Variant QUVChecksum::Invoke(std::int32_t dispatchNumber, std::vector<Variant>& args) {
  CheckCall(dispatchNumber, args);
  auto text = [&](std::size_t i) -> const std::string& { return args[i].text(); };
  auto number = [&](std::size_t i) { return args[i].int32(); };
  switch (dispatchNumber) {
    case 0x60030003:
      About();
      return {};
    case 0x60030004:
      return CRC32String(text(0), number(1));
    case 0x60030005:
      return QUV32String(text(0), number(1));
    case 0x60030006:
      return MD5_32String(text(0), number(1));
    case 0x60030007:
      return MD5String(text(0), number(1));
    case 0x60030008:
      return SHA1String(text(0), number(1));
    case 0x60030009:
      return SHA256String(text(0), number(1));
    case 0x6003000A:
      return Adler32String(text(0), number(1));
    case 0x6003000B:
      return CRC32File(text(0));
    case 0x6003000C:
      return MD5File(text(0));
    case 0x6003000D:
      return SHA1File(text(0));
    case 0x6003000E:
      return SHA256File(text(0));
    case 0x6003000F:
      return MD5_32file(text(0));
    case 0x60030010:
      return QUV32file(text(0));
    case 0x60030011:
      return Adler32file(text(0));
    case 0x60030013:
      return ControlName();
    case 0x60030015:
      NewCheckSumFile(text(0), text(1));
      return {};
    case 0x60030016:
      PauseExecution();
      return {};
    case 0x60030017:
      ResumeExecution();
      return {};
    case 0x60030018:
      CancelExecution();
      return {};
  }
  throw DispatchError("QUVChecksum has no method with dispatch number " + Hex(dispatchNumber));
}

}  // namespace quv
