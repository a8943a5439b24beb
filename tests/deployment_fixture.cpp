#include "deployment_fixture.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quvtest {

void DeploymentTest::SetUp() {
  UseRuntimeFolder(dir.path() + "/runtime");
  ::mkdir(runtime_.c_str(), 0700);
  // Every other candidate for the private folder lies in the test's folder too.
  ::setenv("XDG_CACHE_HOME", (dir.path() + "/cache").c_str(), 1);
  homeAtStart_ = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  ::setenv("HOME", (dir.path() + "/home").c_str(), 1);
  ::setenv("TMPDIR", (dir.path() + "/tmp").c_str(), 1);
  previousHandler_ =
      quv::SetMessageBoxHandler([this](const std::string& text) { messages.push_back(text); });
}

void DeploymentTest::TearDown() {
  quv::SetMessageBoxHandler(previousHandler_);
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("TMPDIR");
  ::setenv("HOME", homeAtStart_.c_str(), 1);
}

void DeploymentTest::UseRuntimeFolder(const std::string& folder) {
  runtime_ = folder;
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

std::string DeploymentTest::EngineImage() {
  return ReadAll(QUVSUM_ENGINE_PATH);
}

std::string DeploymentTest::ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct stat DeploymentTest::StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

std::string DeploymentTest::Crc32OfAbc(quv::deployment::ZipClass& zip) {
  std::string command = "crc32string", text = "abc", result(300, ' ');
  result.push_back('\0');
  zip.CallWindow2(command, text, result, 3);
  return result;
}

std::vector<std::string> DeploymentTest::FolderEntries() const {
  std::vector<std::string> names;
  if (DIR* folder = ::opendir(EngineFolder().c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(folder);
  }
  return names;
}

quv::deployment::SystemCalls CountingCalls::Make() {
  dlopens = 0;
  fstats = 0;
  quv::deployment::SystemCalls calls = quv::deployment::RealSystemCalls();
  calls.dlopen = [](const char* path, int flags) {
    ++dlopens;
    return quv::deployment::RealSystemCalls().dlopen(path, flags);
  };
  calls.fstat = [](int fd, struct stat* info) {
    ++fstats;
    return quv::deployment::RealSystemCalls().fstat(fd, info);
  };
  return calls;
}

}  // namespace quvtest
