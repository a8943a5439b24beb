// Deployment and loading: the engine image that the control library carries is written to
// <the user's private folder>/QUVSoftware/quvsumr260.quv unless an identical copy is there
// already, then loaded into the process.
//
// What runs inside the host must be the image this library carries, byte for byte, whatever
// any other process does meanwhile. So the way down is walked with descriptors, each folder
// and the copy judged by fstat of the descriptor just opened (a real folder or regular file
// of the effective user's, that nobody else may write); every creation, rename and removal is
// relative to the engine folder's descriptor; the copy is compared with the image through the
// descriptor that is then loaded (/proc/self/fd/N), so a file swapped in after the check is
// never the one loaded. The integrity sum stays the first, quick test; the byte comparison
// decides. The copy is never rewritten in place, since another process may have it mapped: a
// new file beside it is written, flushed and renamed over it.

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

// The engine of this process, once loaded: every later load takes the same one, so the
// process keeps one engine and one background job even when the copy on disk has been
// replaced since (by another release of the component, say).
std::mutex loadedEngineLock;
std::string loadedEngineName;
std::string lastEngineFolder;

// A name in the engine folder that no other writer uses: pid, a counter and the clock.
std::string TemporaryName() {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::string(".") + kEngineFileName + "." + std::to_string(::getpid()) + "." +
         std::to_string(counter.fetch_add(1)) + "." + std::to_string(ticks % 1000000) + ".tmp";
}

// The engine image with its integrity sum, formed once per deployment.
struct Image {
  explicit Image(std::span<const std::uint8_t> imageBytes)
      : bytes(imageBytes), sum(ZipClass::Adler32(imageBytes)) {}
  std::span<const std::uint8_t> bytes;
  std::int32_t sum;
};

// True when the file open at `fd` holds exactly `image`. Throws when it cannot be read.
bool HoldsImage(int fd, const Image& image) {
  struct stat info;
  if (Sys().fstat(fd, &info) != 0) throw std::runtime_error("cannot examine the engine copy");
  if (static_cast<std::uint64_t>(info.st_size) != image.bytes.size()) return false;
  if (::lseek(fd, 0, SEEK_SET) != 0) throw std::runtime_error("cannot rewind the engine copy");
  std::vector<std::uint8_t> bytes(image.bytes.size());
  const ssize_t got = ReadFully(fd, bytes.data(), bytes.size());
  if (got < 0) throw std::runtime_error("cannot read the engine copy");
  if (static_cast<std::size_t>(got) != bytes.size()) return false;
  // The integrity sum first, as a quick test; the bytes decide.
  if (ZipClass::Adler32(bytes) != image.sum) return false;
  return std::equal(bytes.begin(), bytes.end(), image.bytes.begin());
}

// The engine folder below the private folder, created when missing. Error 70 when it cannot
// be created or is not a real folder of the user's own.
FileDescriptor OpenEngineFolder(int privateFolder, const std::string& folderPath) {
  FileDescriptor folder = OpenPrivateFolderAt(privateFolder, kFolderBaseName);
  if (!folder.valid() && errno == ENOENT) {
    Sys().mkdirat(privateFolder, kFolderBaseName, 0700);
    folder = OpenPrivateFolderAt(privateFolder, kFolderBaseName);
  }
  if (!folder.valid()) throw FolderError(folderPath);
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

// Writes `image` to a new file in the engine folder, flushes it, reads it back and renames
// it over the copy. The descriptor of the new copy, or an invalid one when any step failed
// (nothing is then left behind).
FileDescriptor WriteCopy(int engineFolder, const char* copyName, const Image& image) {
  const std::string temporary = TemporaryName();
  FileDescriptor file = OpenFileAt(engineFolder, temporary.c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0700);
  if (!file.valid()) return file;
  bool written = false;
  try {
    written = WriteFully(file.get(), image.bytes.data(), image.bytes.size()) &&
              Sys().fsync(file.get()) == 0 && HoldsImage(file.get(), image) &&
              Sys().renameat(engineFolder, temporary.c_str(), engineFolder, copyName) == 0;
  } catch (const std::runtime_error&) {
  }
  if (written) return file;
  Sys().unlinkat(engineFolder, temporary.c_str(), 0);
  return FileDescriptor();
}

}  // namespace

void ZipClass::Init(const Boolean& fOrceinit) {
  if (fOrceinit == kFalse && EngineLoaded == kTrue) return;
  FileDescriptor copy;
  try {
    copy = Deploy();
  } catch (const ComponentError&) {
    throw;
  } catch (...) {
    throw ComponentError(ComponentError::kUnexpectedError,
                         std::string(kUnexpectedErrorText) + kSupportAddress);
  }
  Load(copy);
}

FileDescriptor ZipClass::Deploy() {
  const std::string preferredFolder = GetTempPathString() + kEngineFolderName;
  EnginePath = preferredFolder + kEngineFileName;
  std::optional<PrivateFolder> privateFolder = OpenPrivateFolder();
  if (!privateFolder) throw FolderError(preferredFolder);
  const std::string folder = privateFolder->path + kEngineFolderName;
  EnginePath = folder + kEngineFileName;
  {
    std::lock_guard lock(loadedEngineLock);
    lastEngineFolder = folder;
  }

  const FileDescriptor engineFolder = OpenEngineFolder(privateFolder->descriptor.get(), folder);
  const ResourceData data = ResourceData::Find(kEngineResource);
  // Without the image nothing can be vouched for, so nothing is loaded.
  if (!data.found()) return FileDescriptor();
  const Image image(data.bytes());

  FileDescriptor copy = OpenExistingCopy(engineFolder.get(), folder);
  if (copy.valid() && HoldsImage(copy.get(), image)) return copy;
  // The new copy replaces the old one in a single rename, so a process that opens the copy
  // at this moment finds the old one or the new one, never none. Only when the new one
  // cannot be written is a wrong copy deleted, so that no later process loads it either.
  FileDescriptor written = WriteCopy(engineFolder.get(), kEngineFileName, image);
  if (!written.valid() && copy.valid()) Sys().unlinkat(engineFolder.get(), kEngineFileName, 0);
  return written;
}

void ZipClass::Load(const FileDescriptor& copy) {
  EngineModule = nullptr;
  {
    std::lock_guard lock(loadedEngineLock);
    if (!loadedEngineName.empty()) {
      EngineModule =
          Sys().dlopen(loadedEngineName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    }
    if (EngineModule == nullptr && copy.valid()) {
      // The checked descriptor itself, not the path: what was compared is what runs.
      const std::string name = "/proc/self/fd/" + std::to_string(copy.get());
      EngineModule = Sys().dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (EngineModule != nullptr) loadedEngineName = name;
    }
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

void ZipClass::Deinit() {
  if (EngineLoaded != kFalse && EngineModule != nullptr) Sys().dlclose(EngineModule);
}

Boolean ZipClass::IsLoaded() const {
  return EngineLoaded != kFalse ? kTrue : kFalse;
}

std::string ZipClass::GetTempPathString() const {
  return PrivateFolderCandidates().front();
}

std::string ZipClass::LastEngineFolder() {
  std::lock_guard lock(loadedEngineLock);
  return lastEngineFolder;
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
  if (folder.valid() && !name.empty()) WriteCopy(folder.get(), name.c_str(), Image(data.bytes()));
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
