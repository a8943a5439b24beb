#include "tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "output_format.h"

namespace quvcli {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

// Folders below an operand keep their descriptors only while they are among this many of the
// deepest levels of the walk; the operand's own folder keeps its descriptor to the end. So a
// walk holds at most kOpenLevels + 1 folders open however deep the tree goes.
constexpr std::size_t kOpenLevels = 16;

// What getdents64 fills per call: as much as readdir asks for.
constexpr std::size_t kListingBuffer = 32 * 1024;

struct Child {
  std::string name;
  unsigned char type;
};

// One folder on the way from the operand down to the folder being listed.
struct Level {
  int fd = -1;                  // -1 once closed to keep the number of descriptors down
  dev_t device = 0;             // what the folder was when first opened: a folder opened
  ino_t inode = 0;              // again must be this one
  std::size_t pathLength = 0;   // the first pathLength chars of the walk's path name it
  std::vector<Child> children;  // sorted; children[next - 1] is the one being walked
  std::size_t next = 0;
};

class Walker {
 public:
  explicit Walker(const std::function<bool(const WalkEntry&)>& visit) : visit_(visit) {}

  ~Walker() { CloseAll(); }

  bool Operand(const std::string& name) {
    struct stat info;
    if (name == "-" || ::stat(name.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      return visit_(WalkEntry{name, 0});
    }
    const int fd = ::open(name.c_str(), kFolderFlags);
    if (fd < 0) return visit_(WalkEntry{name, errno});
    path_ = name;
    const bool finished = Walk(fd);
    CloseAll();
    return finished;
  }

 private:
  // Walks the folder open on `fd`, which it takes over, named path_. The levels on the way
  // down are kept in levels_, not on the stack, each with the names it has still to walk.
  bool Walk(int fd) {
    if (!Enter(fd)) return false;
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.children.size()) {
        if (!Leave()) return false;
        continue;
      }
      const Child& child = level.children[level.next++];
      path_.resize(level.pathLength);
      // find's way of naming what is below an operand: no second slash after one the user
      // wrote.
      if (path_.empty() || path_.back() != '/') path_ += '/';
      path_ += child.name;

      unsigned char type = child.type;
      struct stat info;
      if (type == DT_UNKNOWN) {
        // Some file systems do not say; a stat failure leaves the entry to be computed, so
        // that the computing says what is wrong with it.
        if (::fstatat(level.fd, child.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
          if (!visit_(WalkEntry{path_, 0})) return false;
          continue;
        }
        type = S_ISREG(info.st_mode)   ? DT_REG
               : S_ISDIR(info.st_mode) ? DT_DIR
               : S_ISLNK(info.st_mode) ? DT_LNK
                                       : DT_UNKNOWN;
      }
      bool keepGoing = true;
      if (type == DT_REG) {
        keepGoing = visit_(WalkEntry{path_, 0});
      } else if (type == DT_DIR) {
        // O_NOFOLLOW: a link swapped in for the folder since it was listed is not walked.
        const int childFd = OpenBelow(levels_.size() - 1, child.name.c_str());
        const int error = errno;
        keepGoing = childFd >= 0 ? Enter(childFd) : visit_(WalkEntry{path_, error});
      } else if (type == DT_LNK) {
        if (::fstatat(level.fd, child.name.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode)) {
          keepGoing = visit_(WalkEntry{path_, 0});
        }
      }
      if (!keepGoing) return false;
    }
    return true;
  }

  // Lists the folder open on `fd` (taken over), named path_, as the deepest level.
  bool Enter(int fd) {
    Level level;
    level.fd = fd;
    level.pathLength = path_.size();
    struct stat info;
    if (::fstat(fd, &info) != 0) {
      const int error = errno;
      ::close(fd);
      return visit_(WalkEntry{path_, error});
    }
    level.device = info.st_dev;
    level.inode = info.st_ino;
    const int readError = List(fd, level.children);
    // std::string compares its chars as unsigned char: strcmp's order, not the locale's.
    std::sort(level.children.begin(), level.children.end(),
              [](const Child& a, const Child& b) { return a.name < b.name; });
    levels_.push_back(std::move(level));
    // Only the nearest levels keep their descriptors; one closed is opened again on the way
    // back up (Leave).
    if (levels_.size() > kOpenLevels + 1) Close(levels_[levels_.size() - 1 - kOpenLevels]);
    // A folder that fails part of the way is reported, and what it did give is still walked.
    return readError == 0 || visit_(WalkEntry{path_, readError});
  }

  // The names in the folder open on `fd`, but "." and ".."; returns 0 or the errno of a read
  // that failed.
  int List(int fd, std::vector<Child>& children) {
    if (!buffer_) buffer_ = std::make_unique<char[]>(kListingBuffer);
    for (;;) {
      const ssize_t got = ::getdents64(fd, buffer_.get(), kListingBuffer);
      if (got == 0) return 0;
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer_.get() + at);
        at += entry->d_reclen;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
          continue;
        }
        children.push_back(Child{entry->d_name, entry->d_type});
      }
    }
  }

  // Ends the deepest level and makes sure the one above it, if any, has its descriptor.
  bool Leave() {
    Level& done = levels_.back();
    if (levels_.size() >= 2) {
      Level& parent = levels_[levels_.size() - 2];
      // Up by "..", kept only if it leads to the very folder that was walked down from:
      // the same as if its descriptor had stayed open.
      if (parent.fd < 0) {
        const int fd = OpenAt(levels_.size() - 1, "..", kFolderFlags | O_NOFOLLOW);
        if (fd >= 0 && IsFolderOf(fd, parent)) {
          parent.fd = fd;
        } else if (fd >= 0) {
          ::close(fd);
        }
      }
    }
    Close(done);
    levels_.pop_back();
    if (levels_.empty() || levels_.back().fd >= 0) return true;
    return Reopen();
  }

  // Opens the deepest level again by its names from the deepest level above it that is still
  // open, each folder checked against what it was when the walk first opened it. One that
  // cannot be opened so, or that is another folder now (moved away, swapped for another), is
  // reported, and the walk goes on after it.
  bool Reopen() {
    std::size_t open = levels_.size() - 1;
    while (levels_[open].fd < 0) --open;  // the operand's folder is always open
    for (std::size_t k = open + 1; k < levels_.size(); ++k) {
      const Level& above = levels_[k - 1];
      const std::string& name = above.children[above.next - 1].name;
      const int fd = OpenBelow(k - 1, name.c_str());
      int error = fd < 0 ? errno : 0;
      if (fd >= 0 && !IsFolderOf(fd, levels_[k])) {
        ::close(fd);
        error = kFolderChanged;
      }
      if (error != 0) {
        path_.resize(levels_[k].pathLength);
        for (std::size_t gone = k; gone < levels_.size(); ++gone) Close(levels_[gone]);
        levels_.resize(k);
        return visit_(WalkEntry{path_, error});
      }
      levels_[k].fd = fd;
      if (k > kOpenLevels) Close(levels_[k - kOpenLevels]);
    }
    return true;
  }

  // The folder `name` below level `at`, not through a symbolic link.
  int OpenBelow(std::size_t at, const char* name) {
    return OpenAt(at, name, kFolderFlags | O_NOFOLLOW);
  }

  // openat below level `at`; when the process is out of descriptors, the shallowest levels
  // give theirs up, save the operand's and `at`'s.
  int OpenAt(std::size_t at, const char* name, int flags) {
    for (std::size_t spare = 1;;) {
      const int fd = ::openat(levels_[at].fd, name, flags);
      if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
      while (spare < levels_.size() && (spare == at || levels_[spare].fd < 0)) ++spare;
      if (spare >= levels_.size()) {
        errno = EMFILE;
        return -1;
      }
      Close(levels_[spare]);
    }
  }

  static bool IsFolderOf(int fd, const Level& level) {
    struct stat info;
    return ::fstat(fd, &info) == 0 && info.st_dev == level.device && info.st_ino == level.inode;
  }

  static void Close(Level& level) {
    if (level.fd >= 0) ::close(level.fd);
    level.fd = -1;
  }

  void CloseAll() {
    for (Level& level : levels_) Close(level);
    levels_.clear();
  }

  const std::function<bool(const WalkEntry&)>& visit_;
  std::vector<Level> levels_;
  std::string path_;  // the name of the entry being walked
  std::unique_ptr<char[]> buffer_;
};

}  // namespace

std::string WalkFailureMessage(const WalkEntry& entry) {
  const char* reason = entry.error == kFolderChanged
                           ? "it was moved or replaced during the walk"
                           : std::strerror(entry.error);
  return QuoteForMessage(entry.name) + ": cannot read the folder: " + reason;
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
