#include "private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace quv::deployment {
namespace {

// Symbolic links followed in one walk, as the kernel's own limit for a path (40) roughly.
constexpr int kMaxLinks = 32;
// New names tried for a unique folder before giving up (each collision is 1 in 62^6).
constexpr int kUniqueNameAttempts = 100;

bool IsAbsolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

std::string WithSlash(std::string folder) {
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string ErrorText(int error) {
  return std::strerror(error);
}

// The effective user's home folder from the password database.
std::string HomeOfEffectiveUser() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || !IsAbsolute(found->pw_dir)) {
    return {};
  }
  return found->pw_dir;
}

// Root's and the user's own entries are the only ones a walk may pass: an entry of another
// user could be changed by them at any moment (a folder of theirs renamed, a link of theirs
// pointed elsewhere), so the walk would go wherever they want, typically into a folder of
// the user's (or root's) that the user never named.
bool TrustedOwner(const struct stat& info) {
  return info.st_uid == 0 || info.st_uid == ::geteuid();
}

std::deque<std::string> Names(const std::string& path) {
  std::deque<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) names.emplace_back(path, start, slash - start);
    start = slash + 1;
  }
  return names;
}

// The target of the symbolic link open (O_PATH) at `link`; empty when it cannot be read.
std::string LinkTarget(int link) {
  std::string target(4096, '\0');
  const ssize_t length = ::readlinkat(link, "", target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// Creates the folder `name` in `parent` with mode 0700 whatever the umask (a umask such as
// 0277 would leave a folder that even its owner cannot write in). errno tells a failure.
bool CreateFolder(int parent, const char* name) {
  if (Sys().mkdirat(parent, name, 0700) != 0) return false;
  const FileDescriptor created =
      OpenFileAt(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  struct stat info;
  if (!created.valid() || Sys().fstat(created.get(), &info) != 0) return false;
  if (info.st_uid != ::geteuid()) {
    errno = EPERM;  // swapped for another user's folder since
    return false;
  }
  return Sys().fchmod(created.get(), 0700) == 0;
}

struct Folder {
  FileDescriptor descriptor;
  struct stat info {};
};

// Walks to the absolute folder `path` as OpenBaseFolder describes, creating what is missing.
std::optional<Folder> WalkTo(const std::string& path, std::string& reason) {
  if (path.empty() || path[0] != '/') {
    reason = path + " is not an absolute path";
    return std::nullopt;
  }
  std::vector<Folder> walked(1);  // "/" and every folder below it on the way
  walked[0].descriptor = OpenFile("/", O_PATH | O_DIRECTORY);
  if (!walked[0].descriptor.valid() || Sys().fstat(walked[0].descriptor.get(), &walked[0].info)) {
    reason = "cannot open /: " + ErrorText(errno);
    return std::nullopt;
  }
  std::string where;  // the way taken so far, links resolved, for the reason
  std::deque<std::string> names = Names(path);
  int links = 0;
  while (!names.empty()) {
    const std::string name = names.front();
    names.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // Back to a folder already judged: the descriptor it was reached by, not a name.
      if (walked.size() > 1) {
        walked.pop_back();
        where.erase(where.rfind('/'));
      }
      continue;
    }
    const int parent = walked.back().descriptor.get();
    const std::string entryPath = where + "/" + name;
    FileDescriptor entry = OpenFileAt(parent, name.c_str(), O_PATH | O_NOFOLLOW);
    if (!entry.valid() && errno == ENOENT) {
      if (!CreateFolder(parent, name.c_str()) && errno != EEXIST) {
        reason = "cannot create " + entryPath + ": " + ErrorText(errno);
        return std::nullopt;
      }
      entry = OpenFileAt(parent, name.c_str(), O_PATH | O_NOFOLLOW);
    }
    struct stat info;
    if (!entry.valid() || Sys().fstat(entry.get(), &info) != 0) {
      reason = "cannot open " + entryPath + ": " + ErrorText(errno);
      return std::nullopt;
    }
    if (!TrustedOwner(info)) {
      reason = entryPath + " belongs to another user";
      return std::nullopt;
    }
    if (S_ISLNK(info.st_mode)) {
      const std::string target = ++links <= kMaxLinks ? LinkTarget(entry.get()) : std::string();
      if (target.empty()) {
        reason = "cannot follow the symbolic link " + entryPath;
        return std::nullopt;
      }
      std::deque<std::string> targetNames = Names(target);
      names.insert(names.begin(), targetNames.begin(), targetNames.end());
      if (target[0] == '/') {
        walked.resize(1);
        where.clear();
      }
      continue;
    }
    if (!S_ISDIR(info.st_mode)) {
      reason = entryPath + " is not a folder";
      return std::nullopt;
    }
    walked.push_back(Folder{std::move(entry), info});
    where = entryPath;
  }
  return std::move(walked.back());
}

// The folder `name` in the walked folder `parent` (path `parentPath`), created when missing,
// as a private folder of the user's own.
std::optional<PrivateFolder> OpenOwnFolderIn(int parent, const std::string& parentPath,
                                             const std::string& name, std::string& reason) {
  FileDescriptor folder = OpenPrivateFolderAt(parent, name);
  if (!folder.valid() && errno == ENOENT) {
    if (!CreateFolder(parent, name.c_str()) && errno != EEXIST) {
      reason = "cannot create " + parentPath + name + ": " + ErrorText(errno);
      return std::nullopt;
    }
    folder = OpenPrivateFolderAt(parent, name);
  }
  if (!folder.valid()) {
    reason = parentPath + name + " is not a private folder of the user's own";
    return std::nullopt;
  }
  return PrivateFolder{parentPath + name + "/", std::move(folder)};
}

std::string UniquePrefix() {
  return "quvchecksum-" + std::to_string(::geteuid()) + "-";
}

// An earlier unique folder of the user's in `temporary`, when there is one.
std::optional<PrivateFolder> FindUniqueFolder(int temporary, const std::string& temporaryPath) {
  const FileDescriptor listing = OpenFileAt(temporary, ".", O_RDONLY | O_DIRECTORY);
  if (!listing.valid()) return std::nullopt;
  DIR* folder = ::fdopendir(::fcntl(listing.get(), F_DUPFD_CLOEXEC, 0));
  if (folder == nullptr) return std::nullopt;
  const std::string prefix = UniquePrefix();
  std::optional<PrivateFolder> found;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    FileDescriptor candidate = OpenPrivateFolderAt(temporary, name);
    if (candidate.valid()) {
      found = PrivateFolder{temporaryPath + name + "/", std::move(candidate)};
      break;
    }
  }
  ::closedir(folder);
  return found;
}

}  // namespace

const char* TrustedVariable(const char* name) {
  return ::secure_getenv(name);
}

std::string TemporaryFolder() {
  const char* temporary = TrustedVariable("TMPDIR");
  return WithSlash(IsAbsolute(temporary) ? temporary : "/tmp");
}

std::vector<std::string> PrivateFolderCandidates() {
  std::vector<std::string> candidates;
  if (const char* runtime = TrustedVariable("XDG_RUNTIME_DIR"); IsAbsolute(runtime)) {
    candidates.push_back(WithSlash(runtime));
  }
  if (const char* cache = TrustedVariable("XDG_CACHE_HOME"); IsAbsolute(cache)) {
    candidates.push_back(WithSlash(cache));
  }
  const char* homeVariable = TrustedVariable("HOME");
  const std::string home = IsAbsolute(homeVariable) ? homeVariable : HomeOfEffectiveUser();
  if (!home.empty()) candidates.push_back(WithSlash(home) + ".cache/");
  candidates.push_back(TemporaryFolder() + "quvchecksum-" + std::to_string(::geteuid()) + "/");
  return candidates;
}

bool OwnedAndNotShared(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

FileDescriptor OpenPrivateFolderAt(int parent, const std::string& name) {
  // A trailing slash would make the kernel follow a symbolic link at the end.
  const std::string plain = WithoutTrailingSlashes(name);
  FileDescriptor folder =
      OpenFileAt(parent, plain.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!folder.valid()) return folder;
  struct stat info;
  if (Sys().fstat(folder.get(), &info) != 0) return FileDescriptor();
  if (!S_ISDIR(info.st_mode) || !OwnedAndNotShared(info)) {
    errno = EPERM;
    return FileDescriptor();
  }
  return folder;
}

std::optional<PrivateFolder> OpenBaseFolder(const std::string& path, std::string& reason) {
  std::optional<Folder> folder = WalkTo(path, reason);
  if (!folder) return std::nullopt;
  if (!OwnedAndNotShared(folder->info)) {
    reason = path + " is not a private folder of the user's own";
    return std::nullopt;
  }
  return PrivateFolder{WithSlash(path), std::move(folder->descriptor)};
}

std::optional<PrivateFolder> OpenUniqueTemporaryFolder(std::string& reason) {
  const std::string temporaryPath = TemporaryFolder();
  std::optional<Folder> temporary = WalkTo(temporaryPath, reason);
  if (!temporary) return std::nullopt;
  const int parent = temporary->descriptor.get();
  if (std::optional<PrivateFolder> earlier = FindUniqueFolder(parent, temporaryPath)) {
    return earlier;
  }
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) {
      reason = "no random name for a folder in " + temporaryPath + ": " + ErrorText(errno);
      return std::nullopt;
    }
    std::string name = UniquePrefix();
    for (unsigned char byte : random) name += kLetters[byte % (sizeof(kLetters) - 1)];
    if (!CreateFolder(parent, name.c_str())) {
      if (errno == EEXIST) continue;
      reason = "cannot create " + temporaryPath + name + ": " + ErrorText(errno);
      return std::nullopt;
    }
    return OpenOwnFolderIn(parent, temporaryPath, name, reason);
  }
  reason = "no free name for a folder in " + temporaryPath;
  return std::nullopt;
}

}  // namespace quv::deployment
