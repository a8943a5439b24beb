#include "tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "output_format.h"

namespace quvcli {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

// find's way of naming what is below an operand: no second slash after one the user wrote.
std::string Join(const std::string& folder, const char* name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  return path.append(name);
}

struct Child {
  std::string name;
  unsigned char type;
};

class Walker {
 public:
  explicit Walker(const std::function<bool(const WalkEntry&)>& visit) : visit_(visit) {}

  bool Operand(const std::string& name) {
    struct stat info;
    if (name == "-" || ::stat(name.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      return visit_(WalkEntry{name, 0});
    }
    const int fd = ::open(name.c_str(), kFolderFlags);
    if (fd < 0) return visit_(WalkEntry{name, errno});
    return Folder(fd, name);
  }

 private:
  // Walks the folder open on `fd`, which it takes over, named `path`.
  bool Folder(int fd, const std::string& path) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      ::close(fd);
      return visit_(WalkEntry{path, error});
    }
    struct Closer {
      DIR* dir;
      ~Closer() { ::closedir(dir); }
    } closer{dir};

    std::vector<Child> children;
    int readError = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        readError = errno;
        break;
      }
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      children.push_back(Child{entry->d_name, entry->d_type});
    }
    // A folder that fails part of the way is reported, and what it did give is still walked.
    if (readError != 0 && !visit_(WalkEntry{path, readError})) return false;
    // std::string compares its chars as unsigned char: strcmp's order, not the locale's.
    std::sort(children.begin(), children.end(),
              [](const Child& a, const Child& b) { return a.name < b.name; });

    const int at = ::dirfd(dir);
    for (const Child& child : children) {
      const std::string childPath = Join(path, child.name.c_str());
      unsigned char type = child.type;
      struct stat info;
      if (type == DT_UNKNOWN) {
        // Some file systems do not say; a stat failure leaves the entry to be computed, so
        // that the computing says what is wrong with it.
        if (::fstatat(at, child.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
          if (!visit_(WalkEntry{childPath, 0})) return false;
          continue;
        }
        type = S_ISREG(info.st_mode)   ? DT_REG
               : S_ISDIR(info.st_mode) ? DT_DIR
               : S_ISLNK(info.st_mode) ? DT_LNK
                                       : DT_UNKNOWN;
      }
      bool keepGoing = true;
      if (type == DT_REG) {
        keepGoing = visit_(WalkEntry{childPath, 0});
      } else if (type == DT_DIR) {
        // O_NOFOLLOW: a link swapped in for the folder since it was listed is not walked.
        const int childFd = ::openat(at, child.name.c_str(), kFolderFlags | O_NOFOLLOW);
        keepGoing = childFd >= 0 ? Folder(childFd, childPath) : visit_(WalkEntry{childPath, errno});
      } else if (type == DT_LNK) {
        if (::fstatat(at, child.name.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode)) {
          keepGoing = visit_(WalkEntry{childPath, 0});
        }
      }
      if (!keepGoing) return false;
    }
    return true;
  }

  const std::function<bool(const WalkEntry&)>& visit_;
};

}  // namespace

std::string WalkFailureMessage(const WalkEntry& entry) {
  return QuoteForMessage(entry.name) + ": cannot read the folder: " + std::strerror(entry.error);
}

bool WalkArguments(const std::vector<std::string>& names, bool recursive,
                   const std::function<bool(const WalkEntry& entry)>& visit) {
  Walker walker(visit);
  for (const std::string& name : names) {
    if (!recursive) {
      if (!visit(WalkEntry{name, 0})) return false;
    } else if (!walker.Operand(name)) {
      return false;
    }
  }
  return true;
}

std::vector<WalkEntry> ExpandArguments(const std::vector<std::string>& names, bool recursive) {
  std::vector<WalkEntry> entries;
  WalkArguments(names, recursive, [&entries](const WalkEntry& entry) {
    entries.push_back(entry);
    return true;
  });
  return entries;
}

}  // namespace quvcli
