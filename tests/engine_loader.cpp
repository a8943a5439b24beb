/*
 * Loads the built engine library with dlopen, finds interface1 in it and passes commands to it.
 * The tests then read the text a command writes into a 300-byte buffer that starts out all blanks.
 * TheEngine holds one instance per process, loaded from the build path. FreshCopy copies the
 * library to a temporary file under a new name, so dlopen loads it as a separate image with its
 * own state; the destructor closes the handle and deletes that copy. A move clears the source's
 * handle and removal flag, so only one object closes and deletes.
 */
#include "engine_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace quvtest {

ResultBuffer::ResultBuffer() {
  std::memset(bytes, ' ', sizeof(bytes));
}

std::string ResultBuffer::Text() const {
  // strnlen stops at 300, so a buffer with no NUL yields all 300 bytes.
  return std::string(bytes, ::strnlen(bytes, sizeof(bytes)));
}

bool ResultBuffer::Untouched() const {
  for (char byte : bytes) {
    if (byte != ' ') return false;
  }
  return true;
}

Engine::Engine() : Engine(QUVSUM_ENGINE_PATH, false) {}

Engine Engine::FreshCopy() {
  // The process id plus this atomic counter keeps each copy's name unique across threads and
  // processes.
  static std::atomic<int> copies{0};
  const auto copy =
      std::filesystem::temp_directory_path() / ("quvsum-test-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(copies.fetch_add(1)) + ".so");
  std::filesystem::copy_file(QUVSUM_ENGINE_PATH, copy,
                             std::filesystem::copy_options::overwrite_existing);
  return Engine(copy.string(), true);
}

Engine::Engine(std::string path, bool removeFile)
    : path_(std::move(path)), removeFile_(removeFile) {
  // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than mid-test;
  // RTLD_LOCAL keeps one image's symbols from being bound by another.
  handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
  entry_ = reinterpret_cast<Interface1>(::dlsym(handle_, "interface1"));
  if (entry_ == nullptr) throw std::runtime_error("no interface1 in " + path_);
}

Engine::Engine(Engine&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      removeFile_(std::exchange(other.removeFile_, false)) {}

Engine::~Engine() {
  if (handle_ != nullptr) ::dlclose(handle_);
  if (removeFile_) std::filesystem::remove(path_);
}

std::int32_t Engine::Call(const char* command, const void* text1, void* text2,
                          std::int32_t number) const {
  return entry_(command, const_cast<void*>(text1), text2, number);
}

std::string Engine::StringSum(const char* command, std::string_view input) const {
  ResultBuffer buffer;
  Call(command, input.data(), buffer.bytes, static_cast<std::int32_t>(input.size()));
  return buffer.Text();
}

std::string Engine::FileSum(const char* command, const std::string& path) const {
  ResultBuffer buffer;
  Call(command, path.c_str(), buffer.bytes);
  // A command that wrote nothing, such as one given a path it cannot open, yields an empty string
  // rather than 300 blanks.
  return buffer.Untouched() ? std::string() : buffer.Text();
}

const Engine& TheEngine() {
  // Loaded on the first call and unloaded at process exit.
  static const Engine engine;
  return engine;
}

}  // namespace quvtest
