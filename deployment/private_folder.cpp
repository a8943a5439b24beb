#include "private_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "zip_class.h"

namespace quv::deployment {
namespace {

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

}  // namespace

const char* TrustedVariable(const char* name) {
  return ::secure_getenv(name);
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
  const char* temporary = TrustedVariable("TMPDIR");
  candidates.push_back(WithSlash(IsAbsolute(temporary) ? temporary : "/tmp") + "quvchecksum-" +
                       std::to_string(::geteuid()) + "/");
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

std::optional<PrivateFolder> OpenPrivateFolder() {
  for (const std::string& candidate : PrivateFolderCandidates()) {
    FileDescriptor folder = OpenPrivateFolderAt(AT_FDCWD, candidate);
    if (!folder.valid() && errno == ENOENT) {
      ZipClass::CreateNewDirectory(candidate);
      folder = OpenPrivateFolderAt(AT_FDCWD, candidate);
    }
    if (folder.valid()) return PrivateFolder{candidate, std::move(folder)};
  }
  return std::nullopt;
}

}  // namespace quv::deployment
