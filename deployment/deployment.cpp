// Deployment and loading: the engine image that the control library carries is written to
// <the user's private folder>/QUVSoftware/quvsumr260.quv unless an identical copy is there
// already, then loaded into the process.
//
// What runs inside the host must be the image this library carries, byte for byte, whatever
// any other process does meanwhile. So the private folder is reached from "/" with
// descriptors (private_folder.cpp), the engine folder and the copy are judged by fstat of the
// descriptor just opened (a real folder or regular file of the effective user's, that nobody
// else may write); every creation, rename and removal is relative to the engine folder's
// descriptor. The copy is compared with the image byte for byte, and the engine is then
// loaded from sealed memory holding those bytes (loaded_engine.cpp), so neither a file
// swapped in after the check nor a later write to the copy ever runs; where the system gives
// no sealed memory that can be executed, the engine is not loaded, from the copy or any
// other file. The copy is never rewritten in place, since another process may have it
// mapped: a new file beside it is written, flushed and renamed over it.
//
// A private folder that fails before the load (it cannot be created, the copy cannot be
// written) is left for the next candidate; error 70, or "error loading the dll", only when
// none is left, with the reason kept for the host. A load that fails ends the deployment
// there with "error loading the dll": the engine never runs from a folder, so the next
// candidate would fail the same way.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "loaded_engine.h"
#include "maker.h"
#include "private_folder.h"
#include "quvchecksum/ComponentError.h"
#include "quvchecksum/MessageBox.h"
#include "resource_data.h"
#include "system_calls.h"
#include "zip_class.h"

namespace quv::deployment {
namespace {

constexpr char kFolderErrorText[] = "Unable to create the destination folder ";
constexpr char kUnexpectedErrorText[] = "Unexpected error , please contact the developer ";
constexpr char kFolderBaseName[] = "QUVSoftware";

ComponentError FolderError(const std::string& folder) {
  return ComponentError(ComponentError::kFolderError, kFolderErrorText + folder);
}

std::string ErrorText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// What the last deployment of this process tried, and why it failed.
std::mutex lastDeploymentLock;
std::string lastEngineFolder;   // guarded by lastDeploymentLock
std::string lastFailureReason;  // guarded by lastDeploymentLock

void RecordTry(const std::string& folder, const std::string& reason) {
  std::lock_guard lock(lastDeploymentLock);
  lastEngineFolder = folder;
  lastFailureReason = reason;
}

// A name in the engine folder that no other writer uses: pid, a counter and the clock.
std::string TemporaryName() {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::string(".") + kEngineFileName + "." + std::to_string(::getpid()) + "." +
         std::to_string(counter.fetch_add(1)) + "." + std::to_string(ticks % 1000000) + ".tmp";
}

// The bytes of a data resource as it is to be deployed.
using Image = std::span<const std::uint8_t>;

// True when the file open at `fd` holds exactly `image`. Throws when it cannot be read.
// The bytes decide: the integrity sum would say nothing more (equal bytes, equal sums) and
// would cost several times the comparison at every start of a host.
bool HoldsImage(int fd, const Image& image) {
  switch (CompareFileWith(fd, image)) {
    case FileComparison::kSame: return true;
    case FileComparison::kDifferent: return false;
    case FileComparison::kUnreadable: break;
  }
  throw std::runtime_error("cannot read the engine copy");
}

// The engine folder below the private folder, created when missing (mode 0700 whatever the
// umask). Error 70 when something other than a real folder of the user's own lies there;
// invalid, with `reason`, when it cannot be created, so that the next candidate is tried.
FileDescriptor OpenEngineFolder(int privateFolder, const std::string& folderPath,
                                std::string& reason) {
  FileDescriptor folder = OpenPrivateFolderAt(privateFolder, kFolderBaseName);
  if (!folder.valid() && errno == ENOENT) {
    if (Sys().mkdirat(privateFolder, kFolderBaseName, 0700) != 0 && errno != EEXIST) {
      reason = ErrorText("cannot create " + folderPath);
      return FileDescriptor();
    }
    folder = OpenPrivateFolderAt(privateFolder, kFolderBaseName);
  }
  if (!folder.valid()) {
    // Something that is not a folder of the user's own is refused as it was planted.
    if (errno == EPERM || errno == ELOOP || errno == ENOTDIR) throw FolderError(folderPath);
    reason = ErrorText("cannot open " + folderPath);
    return FileDescriptor();
  }
  // A folder of the user's that the user cannot write in (made under a umask such as 0277)
  // would stop every later deployment: it is given its mode.
  struct stat info;
  if (Sys().fstat(folder.get(), &info) != 0) throw std::runtime_error("cannot examine " + folderPath);
  if ((info.st_mode & 07777) != 0700 && Sys().fchmod(folder.get(), 0700) != 0) {
    reason = ErrorText("cannot give " + folderPath + " its mode");
    return FileDescriptor();
  }
  return folder;
}

// The copy in the engine folder, when there is one. Error 70 when something other than a
// regular file of the user's own lies there (a symbolic link among them).
FileDescriptor OpenExistingCopy(int engineFolder, const std::string& folderPath) {
  FileDescriptor copy =
      OpenFileAt(engineFolder, kEngineFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!copy.valid()) {
    if (errno == ENOENT) return copy;
    if (errno == ELOOP) throw FolderError(folderPath);
    throw std::runtime_error("cannot open the engine copy");
  }
  struct stat info;
  if (Sys().fstat(copy.get(), &info) != 0) throw std::runtime_error("cannot examine the copy");
  if (!S_ISREG(info.st_mode) || !OwnedAndNotShared(info)) throw FolderError(folderPath);
  return copy;
}

// Writes `image` to a new file in the engine folder (mode 0700 whatever the umask), flushes
// it, reads it back and renames it over the copy. The descriptor of the new copy, or an
// invalid one with `reason` when any step failed (nothing is then left behind).
FileDescriptor WriteCopy(int engineFolder, const char* copyName, const Image& image,
                         std::string& reason) {
  const std::string temporary = TemporaryName();
  FileDescriptor file = OpenFileAt(engineFolder, temporary.c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0700);
  if (!file.valid()) {
    reason = ErrorText("cannot create the engine copy");
    return file;
  }
  try {
    if (Sys().fchmod(file.get(), 0700) != 0) {
      reason = ErrorText("cannot give the engine copy its mode");
    } else if (!WriteFully(file.get(), image.data(), image.size())) {
      reason = ErrorText("cannot write the engine copy");
    } else if (Sys().fsync(file.get()) != 0) {
      reason = ErrorText("cannot flush the engine copy");
    } else if (!HoldsImage(file.get(), image)) {
      reason = "the engine copy does not read back as written";
    } else if (Sys().renameat(engineFolder, temporary.c_str(), engineFolder, copyName) != 0) {
      reason = ErrorText("cannot put the engine copy in place");
    } else {
      return file;
    }
  } catch (const std::runtime_error& error) {
    reason = error.what();
  }
  Sys().unlinkat(engineFolder, temporary.c_str(), 0);
  return FileDescriptor();
}

}  // namespace

void ZipClass::Init(const Boolean& fOrceinit) {
  if (fOrceinit == kFalse && EngineLoaded == kTrue) return;
  EngineModule = nullptr;
  try {
    EngineModule = DeployAndLoad();
  } catch (const ComponentError& error) {
    // A refusal of what lies in a private folder says all there is to say.
    if (LastFailureReason().empty()) RecordTry(LastEngineFolder(), error.description());
    throw;
  } catch (const std::exception& error) {
    RecordTry(LastEngineFolder(), error.what());
    throw ComponentError(ComponentError::kUnexpectedError,
                         std::string(kUnexpectedErrorText) + kSupportAddress);
  } catch (...) {
    throw ComponentError(ComponentError::kUnexpectedError,
                         std::string(kUnexpectedErrorText) + kSupportAddress);
  }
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

void* ZipClass::DeployAndLoad() {
  const ResourceData data = ResourceData::Find(kEngineResource);
  const std::vector<std::string> candidates = PrivateFolderCandidates();
  std::string folder = candidates.front() + kEngineFolderName;
  std::string reason;
  bool copyTried = false;  // whether any candidate got as far as its engine folder
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const bool temporary = i + 1 == candidates.size();
    std::optional<PrivateFolder> privateFolder = OpenBaseFolder(candidates[i], reason);
    if (!privateFolder) {
      folder = candidates[i] + kEngineFolderName;
      // The fixed name in the temporary folder may be held by another user, or be unusable:
      // a folder of an unguessable name beside it serves instead.
      std::string uniqueReason;
      if (temporary) privateFolder = OpenUniqueTemporaryFolder(uniqueReason);
      if (!privateFolder) {
        if (!uniqueReason.empty()) reason += "; " + uniqueReason;
        EnginePath = folder + kEngineFileName;
        RecordTry(folder, reason);
        continue;
      }
    }
    folder = privateFolder->path + kEngineFolderName;
    EnginePath = folder + kEngineFileName;
    RecordTry(folder, {});

    const FileDescriptor engineFolder =
        OpenEngineFolder(privateFolder->descriptor.get(), folder, reason);
    if (engineFolder.valid()) {
      copyTried = true;
      // Without the image nothing can be vouched for, so nothing is loaded.
      if (!data.found()) {
        RecordTry(folder, "the library carries no engine image");
        return nullptr;
      }
      const Image image = data.bytes();
      FileDescriptor copy = OpenExistingCopy(engineFolder.get(), folder);
      if (!copy.valid() || !HoldsImage(copy.get(), image)) {
        // The new copy replaces the old one in a single rename, so a process that opens the
        // copy at this moment finds the old one or the new one, never none. Only when the new
        // one cannot be written is a wrong copy deleted, so that no later process loads it.
        FileDescriptor written = WriteCopy(engineFolder.get(), kEngineFileName, image, reason);
        if (!written.valid() && copy.valid()) {
          Sys().unlinkat(engineFolder.get(), kEngineFileName, 0);
        }
        copy = std::move(written);
      }
      if (copy.valid()) {
        void* module = LoadEngine(image, reason);
        if (module == nullptr) RecordTry(folder, reason);
        return module;
      }
    }
    RecordTry(folder, reason);
  }
  if (!copyTried) throw FolderError(folder);
  return nullptr;
}

void ZipClass::Deinit() {
  if (EngineLoaded != kFalse && EngineModule != nullptr) UnloadEngine(EngineModule);
}

Boolean ZipClass::IsLoaded() const {
  return EngineLoaded != kFalse ? kTrue : kFalse;
}

std::string ZipClass::GetTempPathString() const {
  return PrivateFolderCandidates().front();
}

std::string ZipClass::LastEngineFolder() {
  std::lock_guard lock(lastDeploymentLock);
  return lastEngineFolder;
}

std::string ZipClass::LastFailureReason() {
  std::lock_guard lock(lastDeploymentLock);
  return lastFailureReason;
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
  const ResourceData data = ResourceData::Find(ResNumber);
  if (!data.found()) return;
  const auto slash = OutFile.rfind('/');
  const std::string folderPath = slash == std::string::npos ? "." : OutFile.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? OutFile : OutFile.substr(slash + 1);
  const FileDescriptor folder = OpenFile(folderPath.c_str(), O_RDONLY | O_DIRECTORY);
  std::string ignored;
  if (folder.valid() && !name.empty()) {
    WriteCopy(folder.get(), name.c_str(), data.bytes(), ignored);
  }
}

std::int32_t ZipClass::ExtractResAdler32(std::int32_t ResNumber) {
  const ResourceData data = ResourceData::Find(ResNumber);
  return data.found() ? Adler32(data.bytes()) : 0;
}

std::int32_t ZipClass::Adler32file(const std::string& InputFile) {
  FileDescriptor file = OpenFile(InputFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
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
