#pragma once
// Loads the built engine the way the control does: dlopen of quvsum.so, then dlsym of its one
// entry point. The path is the engine of this build tree (QUVSUM_DEFAULT_PATH, set by CMake),
// or the file named by the environment variable QUVSUM_ENGINE, so a benchmark run can compare
// two builds of the engine with the same benchmark binary.

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace quvbench {

using Interface1 = std::int32_t (*)(const char* command, void* text1, void* text2,
                                    std::int32_t number);

// The engine this run loads: QUVSUM_ENGINE when set and not empty, else the build's own.
inline std::string EnginePath() {
  const char* fromEnvironment = std::getenv("QUVSUM_ENGINE");
  return (fromEnvironment != nullptr && *fromEnvironment != '\0') ? fromEnvironment
                                                                  : QUVSUM_DEFAULT_PATH;
}

class EngineLoader {
 public:
  // The process-wide engine, loaded on first use so that a run filtered down to the core
  // benchmarks never loads it.
  static EngineLoader& Get() {
    static EngineLoader loader;
    return loader;
  }

  EngineLoader(const EngineLoader&) = delete;
  EngineLoader& operator=(const EngineLoader&) = delete;

  // Null when the engine could not be loaded; Error() then says why.
  Interface1 Entry() const { return entry_; }
  const std::string& Error() const { return error_; }
  const std::string& Path() const { return path_; }

 private:
  EngineLoader() {
    path_ = EnginePath();
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* reason = ::dlerror();
      error_ = "cannot load " + path_ + ": " + (reason != nullptr ? reason : "unknown error");
      return;
    }
    entry_ = reinterpret_cast<Interface1>(::dlsym(handle_, "interface1"));
    if (entry_ == nullptr) error_ = path_ + " has no interface1";
  }

  ~EngineLoader() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }

  std::string path_;
  std::string error_;
  void* handle_ = nullptr;
  Interface1 entry_ = nullptr;
};

}  // namespace quvbench
