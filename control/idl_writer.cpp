// quvchecksum-idl: writes the control's interface description as a human-readable IDL file,
// the one that is installed beside the headers.

#include <quvchecksum/InterfaceDescription.h>

#include <cstdio>
#include <string>

namespace {

// Only two types have their own IDL name, for example kInt32 is written as "long"; every other
// type is written as "VARIANT".
const char* IdlType(quv::Variant::Type type) {
  switch (type) {
    case quv::Variant::Type::kInt32:
      return "long";
    case quv::Variant::Type::kText:
      return "BSTR";
    default:
      return "VARIANT";
  }
}

// Drops the first and last character, since uuid() takes the guid bare; for example "{1234}" gives
// "1234".
std::string Uuid(std::string_view guid) {
  return std::string(guid.substr(1, guid.size() - 2));
}

// Each member gets its dispatch number as eight hex digits (1 is printed as "[id(0x00000001)]"). A
// method returns HRESULT, takes [in] parameters by value and ends with an [out, retval] result. An
// event returns void and takes every parameter as an [in, out] pointer, with no retval.
void WriteMembers(const quv::InterfaceInfo& info, bool events) {
  for (const quv::MemberDescription& member : info.members) {
    std::printf("    [id(0x%08x)]\n    %s %.*s(", static_cast<unsigned>(member.dispatchNumber),
                events ? "void" : "HRESULT", static_cast<int>(member.name.size()),
                member.name.data());
    // Stays true until a parameter is printed, so that ", " goes before every parameter but the
    // first.
    bool first = true;
    for (const quv::ParameterDescription& parameter : member.parameters) {
      std::printf(events ? "%s%s %s* %.*s" : "%s%s %s %.*s", first ? "" : ", ",
                  events ? "[in, out]" : "[in]", IdlType(parameter.type),
                  static_cast<int>(parameter.name.size()), parameter.name.data());
      first = false;
    }
    // With no parameters, first is still true, so the retval follows the opening parenthesis
    // without a comma.
    if (!events) {
      std::printf("%s[out, retval] %s* result", first ? "" : ", ", IdlType(member.result));
    }
    std::printf(");\n");
  }
}

}  // namespace

// Prints the IDL to stdout in four parts: the library attributes, the dual default interface, the
// event dispinterface, and the coclass that names both. The name and help texts are string views,
// so they are printed with %.*s and their size rather than relying on a terminating NUL.
int main() {
  const quv::InterfaceDescription& d = quv::QUVChecksumDescription();
  std::printf(
      "// The QUVChecksum control's interface: names, identifiers, slot order and\n"
      "// dispatch numbers, as hosts that bind by name or number see them.\n\n");
  std::printf(
      "[\n  uuid(%s),\n  version(%u.%u),\n  lcid(%u),\n  helpstring(\"%.*s\"),\n  control\n]\n",
      Uuid(d.libraryGuid).c_str(), d.libraryMajorVersion, d.libraryMinorVersion, d.libraryLocale,
      static_cast<int>(d.libraryHelpString.size()), d.libraryHelpString.data());
  // stdole2.tlb supplies IDispatch, which the interface below derives from.
  std::printf("library %.*s\n{\n  importlib(\"stdole2.tlb\");\n\n",
              static_cast<int>(d.libraryName.size()), d.libraryName.data());
  const auto& in = d.defaultInterface;
  std::printf(
      "  [\n    uuid(%s),\n    version(%u.%u),\n    helpstring(\"%.*s\"),\n"
      "    hidden, dual, nonextensible, oleautomation\n  ]\n  interface %.*s : IDispatch\n  {\n",
      Uuid(in.guid).c_str(), in.majorVersion, in.minorVersion,
      static_cast<int>(in.helpString.size()), in.helpString.data(),
      static_cast<int>(in.name.size()), in.name.data());
  WriteMembers(in, false);
  const auto& ev = d.eventInterface;
  std::printf(
      "  };\n\n  [\n    uuid(%s),\n    version(%u.%u),\n    helpstring(\"%.*s\"),\n"
      "    hidden, nonextensible\n  ]\n  dispinterface %.*s\n  {\n  methods:\n",
      Uuid(ev.guid).c_str(), ev.majorVersion, ev.minorVersion,
      static_cast<int>(ev.helpString.size()), ev.helpString.data(),
      static_cast<int>(ev.name.size()), ev.name.data());
  WriteMembers(ev, true);
  // The coclass ties the two interfaces together: the methods interface is marked [default], and
  // the events dispinterface is marked [default, source].
  std::printf(
      "  };\n\n  [\n    uuid(%s),\n    version(%u.%u),\n    helpstring(\"%.*s\"),\n"
      "    control\n  ]\n  coclass %.*s\n  {\n    [default] interface %.*s;\n"
      "    [default, source] dispinterface %.*s;\n  };\n};\n",
      Uuid(d.classGuid).c_str(), d.classMajorVersion, d.classMinorVersion,
      static_cast<int>(d.classHelpString.size()), d.classHelpString.data(),
      static_cast<int>(d.className.size()), d.className.data(), static_cast<int>(in.name.size()),
      in.name.data(), static_cast<int>(ev.name.size()), ev.name.data());
  return 0;
}
