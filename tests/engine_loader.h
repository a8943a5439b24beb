#pragma once
// Loads the built engine with dlopen and calls interface1, as the control does.

#include <cstdint>
#include <string>
#include <string_view>

namespace quvtest {

using Interface1 = std::int32_t (*)(const char* command, void* text1, void* text2,
                                    std::int32_t number);

// The control's result area: 300 blanks. What comes back is the text before the first NUL.
struct ResultBuffer {
  char bytes[300];
  ResultBuffer();
  std::string Text() const;
  // True when no byte differs from the 300 blanks.
  bool Untouched() const;
};

class Engine {
 public:
  // The engine that the build produced.
  Engine();
  // A private copy under a new name: a freshly loaded engine with its own state, whatever
  // else this process has loaded.
  static Engine FreshCopy();
  Engine(Engine&& other) noexcept;
  Engine& operator=(Engine&&) = delete;
  ~Engine();

  std::int32_t Call(const char* command, const void* text1 = nullptr, void* text2 = nullptr,
                    std::int32_t number = 0) const;

  // The text that a string command writes for `input`, with number = its length.
  std::string StringSum(const char* command, std::string_view input) const;
  // The text that a file command writes for `path`; empty when the buffer stays untouched.
  std::string FileSum(const char* command, const std::string& path) const;

  const std::string& path() const { return path_; }

 private:
  explicit Engine(std::string path, bool removeFile);
  std::string path_;
  void* handle_ = nullptr;
  Interface1 entry_ = nullptr;
  bool removeFile_ = false;
};

// The engine shared by the tests of one process.
const Engine& TheEngine();

// The seven algorithms with their command words and the job's selector.
struct AlgorithmCommands {
  const char* name;
  const char* stringCommand;
  const char* fileCommand;
  std::int32_t selector;
};
inline constexpr AlgorithmCommands kAlgorithms[] = {
    {"Adler-32", "adler32string", "adler32file", 1},
    {"CRC-32", "crc32string", "crc32file", 2},
    {"SHA-256", "sha256string", "sha256file", 3},
    {"SHA-1", "sha1string", "sha1file", 4},
    {"MD5", "md5string", "md5file", 5},
    {"MD5_32", "md532string", "md532file", 6},
    {"QUV32", "quv32string", "quv32file", 7},
};

}  // namespace quvtest
