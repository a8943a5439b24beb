#include "loaded_engine.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "system_calls.h"
#include "zip_class.h"

// Older headers lack it; kernels before 6.3 refuse it (EINVAL) and execute memfds anyway.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace quv::deployment {
namespace {

// Descriptor numbers tried for a free name before giving up.
constexpr int kNameAttempts = 64;

// An engine loaded by this process, with the descriptor of the file it was loaded from, kept
// open for as long as the engine may be loaded: while it is open no other file gets its
// number, so no other file gets the engine's name.
struct Engine {
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
  FileDescriptor file;
};

std::mutex engineLock;
// The engines loaded and not known to be unloaded since, the newest last. One, unless a load
// found the engine's name taken by another object.
std::vector<Engine> engines;  // guarded by engineLock

std::string ErrorText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The loader's own message; the system's error text where the loader left none.
std::string LoaderError(int error) {
  const char* message = ::dlerror();
  return message != nullptr ? message : std::strerror(error);
}

// A refusal to run the engine: `why` is the system's part of it.
std::string SealedMemoryRefused(const std::string& why) {
  return std::string(kSealedMemoryRefused) + ": " + why;
}

// True when the file open at `fd` holds exactly `image`.
bool HoldsBytes(int fd, std::span<const std::uint8_t> image) {
  return CompareFileWith(fd, image) == FileComparison::kSame;
}

// The image in a memfd sealed against writing, shrinking and growing (and against removing
// the seals). Invalid, with `reason`, where the kernel gives no such memory.
FileDescriptor SealedImage(std::span<const std::uint8_t> image, std::string& reason) {
  constexpr unsigned kFlags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
  int fd = Sys().memfd_create(kEngineFileName, kFlags | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = Sys().memfd_create(kEngineFileName, kFlags);
  FileDescriptor sealed(fd);
  if (!sealed.valid()) {
    reason = SealedMemoryRefused(ErrorText("memfd_create"));
    return sealed;
  }
  if (!WriteFully(fd, image.data(), image.size())) {
    reason = ErrorText("cannot fill the engine's sealed memory");
    return FileDescriptor();
  }
  if (Sys().fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    reason = SealedMemoryRefused(ErrorText("cannot seal the memory"));
    return FileDescriptor();
  }
  // Written from this process's memory; read back sealed, in case another process of the
  // user got hold of the memfd (through /proc) before the seals.
  if (!HoldsBytes(fd, image)) {
    reason = "the engine's sealed memory does not hold the image";
    return FileDescriptor();
  }
  return sealed;
}

// Loads the sealed memory open at `file` under a name of its own: /proc/self/fd/N for the first
// number N (the descriptor moved up when needed) under which no other object is loaded.
// Holds engineLock.
void* LoadUnderOwnName(FileDescriptor file, std::string& reason) {
  struct stat info;
  if (Sys().fstat(file.get(), &info) != 0) {
    reason = ErrorText("cannot examine the engine's sealed memory");
    return nullptr;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = "/proc/self/fd/" + std::to_string(file.get());
    // A question about the loaded objects, not a load: asked of the loader itself.
    bool free = true;
    if (void* present = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD)) {
      free = MappedFrom(present, info.st_dev, info.st_ino);
      ::dlclose(present);
    }
    if (free) {
      ::dlerror();  // so that a message left by an earlier call is not taken for this one's
      void* module = Sys().dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (module == nullptr) {
        // The bytes are the image's own: the loader refuses the memory, not the engine.
        reason = SealedMemoryRefused(LoaderError(errno));
        return nullptr;
      }
      if (MappedFrom(module, info.st_dev, info.st_ino)) {
        engines.push_back(Engine{name, info.st_dev, info.st_ino, std::move(file)});
        return module;
      }
      // Another thread of the host loaded something under this name since the question.
      Sys().dlclose(module);
    }
    FileDescriptor moved(Sys().fcntl(file.get(), F_DUPFD_CLOEXEC, file.get() + 1));
    if (!moved.valid()) {
      reason = ErrorText("no free name for the engine");
      return nullptr;
    }
    file = std::move(moved);
  }
  reason = "no free name for the engine: every one tried is another object's";
  return nullptr;
}

// The object loaded under `engine`'s name, with a reference of its own; null when none is.
void* LoadedUnder(const Engine& engine) {
  return ::dlopen(engine.name.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
}

// Closes the files of the engines that the last dlclose has unloaded since: their names are
// nobody's now, and a host that creates and destroys controls keeps one descriptor, not one
// per load. Holds engineLock.
void ForgetUnloadedEngines() {
  std::erase_if(engines, [](const Engine& engine) {
    void* present = LoadedUnder(engine);
    if (present == nullptr) return true;
    ::dlclose(present);
    return false;
  });
}

// The newest engine loaded earlier in this process, when the object under its name is still
// it. Holds engineLock.
void* TakeLoadedEngine() {
  if (engines.empty()) return nullptr;
  const Engine& engine = engines.back();
  // The look's own reference keeps what it found loaded until the take has it.
  void* present = LoadedUnder(engine);
  if (present == nullptr) return nullptr;
  void* module = nullptr;
  if (MappedFrom(present, engine.device, engine.inode)) {
    module = Sys().dlopen(engine.name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (module != nullptr && module != present) {
      Sys().dlclose(module);
      module = nullptr;
    }
  }
  ::dlclose(present);
  return module;
}

}  // namespace

bool MappedFrom(void* module, dev_t device, ino_t inode) {
  struct link_map* map = nullptr;
  if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr) {
    return false;
  }
  // The object's dynamic section lies in one of its own mappings; /proc/self/maps tells the
  // file of each mapping by device and inode.
  const auto address = reinterpret_cast<std::uintptr_t>(map->l_ld);
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  char line[512];
  while (std::fgets(line, sizeof(line), maps) != nullptr) {
    std::uintptr_t start = 0, end = 0;
    unsigned major = 0, minor = 0;
    std::uint64_t mappedInode = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*x %x:%x %" SCNu64, &start, &end,
                    &major, &minor, &mappedInode) == 5 &&
        start <= address && address < end) {
      std::fclose(maps);
      return makedev(major, minor) == device && mappedInode == inode;
    }
    // A line longer than the buffer (a long path) goes on in the next read: skip to its end.
    while (std::strchr(line, '\n') == nullptr && std::fgets(line, sizeof(line), maps) != nullptr) {
    }
  }
  std::fclose(maps);
  return false;
}

void UnloadEngine(void* module) {
  Sys().dlclose(module);
  std::lock_guard lock(engineLock);
  ForgetUnloadedEngines();
}

void* LoadEngine(std::span<const std::uint8_t> image, std::string& reason) {
  std::lock_guard lock(engineLock);
  ForgetUnloadedEngines();
  if (void* module = TakeLoadedEngine()) return module;
  // Sealed memory or nothing: any file would let another process of the user change the
  // engine between the check and the loader's run of its constructors.
  FileDescriptor sealed = SealedImage(image, reason);
  if (!sealed.valid()) return nullptr;
  return LoadUnderOwnName(std::move(sealed), reason);
}

}  // namespace quv::deployment
