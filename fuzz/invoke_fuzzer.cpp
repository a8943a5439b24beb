// QUVChecksum::Invoke with any dispatch number and any list of arguments: a call either fits
// a method and runs it, or is refused with DispatchError. Paths stay inside a private folder.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "quvchecksum/QUVChecksum.h"

namespace {

// Made once and kept to the end of the process, when it is removed.
const std::string* folder = nullptr;

const std::string& Folder() {
  if (folder == nullptr) {
    std::string path =
        (std::filesystem::temp_directory_path() / "quvsum-invoke-fuzz-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) std::abort();
    folder = new std::string(path);
    ::setenv("XDG_RUNTIME_DIR", folder->c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::atexit([] { std::filesystem::remove_all(*folder); });
    quv::SetMessageBoxHandler([](const std::string&) {});
    // One control that keeps the engine loaded for the whole run: the controls of the inputs
    // come and go, and libFuzzer reads the coverage counters of every module it has seen,
    // which an unloaded engine no longer has.
    static auto* keeper = new quv::QUVChecksum;
    keeper->CRC32String("", 0);
  }
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& privateFolder = Folder();
  quvfuzz::FuzzInput input(data, size);
  const quv::InterfaceDescription& description = quv::QUVChecksumDescription();
  const auto& methods = description.defaultInterface.members;
  std::int32_t number = static_cast<std::int32_t>(input.Number());
  if (input.Byte() % 4 != 0) number = methods[input.Pick(methods.size())].dispatchNumber;

  std::vector<quv::Variant> args;
  const std::size_t count = input.Pick(4);
  for (std::size_t i = 0; i < count; ++i) {
    switch (input.Pick(3)) {
      case 0: args.emplace_back(); break;
      case 1: args.emplace_back(static_cast<std::int32_t>(input.Number())); break;
      default: args.emplace_back(input.Bytes(300));
    }
  }
  // Paths name files in the private folder only (where "data" exists), never a device.
  if (const quv::MemberDescription* method = quv::MethodAt(number)) {
    for (std::size_t i = 0; i < args.size() && i < method->parameters.size(); ++i) {
      if (method->parameters[i].name != "InputFile" || args[i].type() != quv::Variant::Type::kText) {
        continue;
      }
      std::string name = args[i].text();
      for (char& c : name) {
        if (c == '/') c = '_';
      }
      args[i] = name.empty() ? std::string() : privateFolder + "/" + name;
    }
  }
  {
    std::FILE* file = std::fopen((privateFolder + "/data").c_str(), "wb");
    if (file != nullptr) {
      const std::string bytes = input.Rest();
      std::fwrite(bytes.data(), 1, bytes.size(), file);
      std::fclose(file);
    }
  }

  // A control per input: its destruction cancels a job it started and releases the engine.
  auto control = std::make_unique<quv::QUVChecksum>();
  std::vector<quv::Variant> copy = args;
  try {
    const quv::Variant result = control->Invoke(number, copy);
    const quv::MemberDescription* method = quv::MethodAt(number);
    if (method == nullptr) std::abort();  // an unknown number must be refused
    if (result.type() != method->result) std::abort();
  } catch (const quv::DispatchError&) {
  }
  return 0;
}
