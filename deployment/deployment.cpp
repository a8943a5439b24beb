// Deployment and loading: the engine image that the control library carries is written to
// <the user's private folder>/QUVSoftware/quvsumr260.quv unless a copy with the same
// integrity sum is there already, then loaded into the process.
//
// The copy is loaded into the host process, so its folder must be the user's own: the
// folder and the copy must be a real folder and a regular file (not symbolic links), owned
// by the effective user, with no group or other write permission; otherwise the deployment
// fails with error 70. The copy is never rewritten in place, since another process may have
// it mapped: a new file beside it is written, flushed and renamed over it.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "maker.h"
#include "quvchecksum/ComponentError.h"
#include "quvchecksum/MessageBox.h"
#include "resource_data.h"
#include "system_calls.h"
#include "zip_class.h"

namespace quv::deployment {
namespace {

constexpr char kFolderErrorText[] = "Unable to create the destination folder ";
constexpr char kUnexpectedErrorText[] = "Unexpected error , please contact the developer ";

ComponentError FolderError(const std::string& folder) {
  return ComponentError(ComponentError::kFolderError, kFolderErrorText + folder);
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsAbsolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

bool OwnedAndNotShared(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Throws error 70 unless `folder` is a real folder of the user's own.
void RequirePrivateFolder(const std::string& folder) {
  struct stat info;
  if (Sys().lstat(WithoutTrailingSlash(folder).c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      !OwnedAndNotShared(info)) {
    throw FolderError(folder);
  }
}

// Throws error 70 when something other than a regular file of the user's own lies at
// `path`; nothing there is fine (it is written, or the load fails).
void RequirePrivateFileIfPresent(const std::string& path, const std::string& folder) {
  struct stat info;
  if (Sys().lstat(path.c_str(), &info) != 0) return;
  if (!S_ISREG(info.st_mode) || !OwnedAndNotShared(info)) throw FolderError(folder);
}

bool Exists(const std::string& path) {
  struct stat info;
  return Sys().lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The copy went away between the existence test and its reading: another process of the
// user is replacing it. It is then written as if it had been absent.
struct CopyVanished : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Directory(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Base(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name beside `path` that no other writer uses: pid, a counter and the clock.
std::string TemporaryNameBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return Directory(path) + "." + Base(path) + "." + std::to_string(::getpid()) + "." +
         std::to_string(counter.fetch_add(1)) + "." + std::to_string(ticks % 1000000) + ".tmp";
}

}  // namespace

void ZipClass::Init(const Boolean& fOrceinit) {
  if (fOrceinit == kFalse && EngineLoaded == kTrue) return;
  try {
    Deploy();
  } catch (const ComponentError&) {
    throw;
  } catch (...) {
    throw ComponentError(ComponentError::kUnexpectedError,
                         std::string(kUnexpectedErrorText) + kSupportAddress);
  }
  Load();
}

void ZipClass::Deploy() {
  const std::string temporaryFolder = GetTempPathString();
  const std::string folder = temporaryFolder + kEngineFolderName;
  EnginePath = folder + kEngineFileName;
  // Without a private folder of the user's, there is nowhere safe to put the engine.
  if (temporaryFolder.empty()) throw FolderError(folder);

  if (Exists(EnginePath)) {
    RequirePrivateFolder(folder);
    RequirePrivateFileIfPresent(EnginePath, folder);
    const std::int32_t imageSum = ExtractResAdler32(kEngineResource);
    try {
      if (imageSum == Adler32file(EnginePath)) return;
    } catch (const CopyVanished&) {
    }
  } else {
    if (CreateNewDirectory(folder) == kFalse) throw FolderError(folder);
    RequirePrivateFolder(folder);
  }
  // The new copy replaces the old one in a single rename, so a process that loads the copy
  // at this moment finds the old one or the new one, never none. Only when the new one
  // cannot be written is a wrong copy deleted, so that it is never loaded.
  if (!WriteResource(EnginePath, kEngineResource)) QUVKill(EnginePath);
}

void ZipClass::Load() {
  // Checked again just before loading: this is what runs inside the host.
  const std::string folder = Directory(EnginePath);
  RequirePrivateFolder(folder);
  RequirePrivateFileIfPresent(EnginePath, folder);

  EngineModule = Sys().dlopen(EnginePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (EngineModule == nullptr) {
    ShowMessageBox(kLoadFailedText);
    return;
  }
  EntryAddress = reinterpret_cast<Interface1>(Sys().dlsym(EngineModule, "interface1"));
  if (EntryAddress == nullptr) {
    ShowMessageBox(kEntryMissingText);
    return;
  }
  EngineLoaded = kTrue;
}

void ZipClass::Deinit() {
  if (EngineLoaded != kFalse && EngineModule != nullptr) Sys().dlclose(EngineModule);
}

Boolean ZipClass::IsLoaded() const {
  return EngineLoaded != kFalse ? kTrue : kFalse;
}

std::string ZipClass::GetTempPathString() const {
  std::string folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); IsAbsolute(runtime)) {
    folder = runtime;
  } else if (const char* cache = std::getenv("XDG_CACHE_HOME"); IsAbsolute(cache)) {
    folder = cache;
  } else if (const char* home = std::getenv("HOME"); IsAbsolute(home)) {
    folder = std::string(home) + "/.cache";
  } else {
    return {};
  }
  if (folder.back() != '/') folder += '/';
  return folder;
}

Boolean ZipClass::CreateNewDirectory(const std::string& NewDirectory) {
  std::string path = NewDirectory;
  if (path.empty() || path.back() != '/') path += '/';
  // Every prefix that ends at a "/", from the root down; folders that exist refuse quietly.
  for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    Sys().mkdir(path.substr(0, slash + 1).c_str(), 0700);
  }
  struct stat info;
  return Sys().stat(NewDirectory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? kTrue : kFalse;
}

void ZipClass::ExtractRes(const std::string& OutFile, std::int32_t ResNumber) {
  WriteResource(OutFile, ResNumber);
}

bool ZipClass::WriteResource(const std::string& OutFile, std::int32_t ResNumber) {
  const ResourceData data = ResourceData::Find(ResNumber);
  if (!data.found()) return false;
  const std::string temporary = TemporaryNameBeside(OutFile);
  FileDescriptor file = OpenFile(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0700);
  if (!file.valid()) return false;
  const auto bytes = data.bytes();
  bool written = WriteFully(file.get(), bytes.data(), bytes.size()) && Sys().fsync(file.get()) == 0;
  written = file.Close() && written;
  // Until the rename the old copy stays whole; after it, the new one is.
  if (written && Sys().rename(temporary.c_str(), OutFile.c_str()) == 0) return true;
  Sys().unlink(temporary.c_str());
  return false;
}

std::int32_t ZipClass::ExtractResAdler32(std::int32_t ResNumber) {
  const ResourceData data = ResourceData::Find(ResNumber);
  return data.found() ? Adler32(data.bytes()) : 0;
}

std::int32_t ZipClass::Adler32file(const std::string& InputFile) {
  FileDescriptor file = OpenFile(InputFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file.valid() && errno == ENOENT) throw CopyVanished(InputFile + " is gone");
  struct stat info;
  if (!file.valid() || Sys().fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw std::runtime_error("cannot open " + InputFile);
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  if (ReadFully(file.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot read " + InputFile);
  }
  return Adler32(bytes);
}

}  // namespace quv::deployment
