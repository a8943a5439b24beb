/*
 * Gives each deployment test a private set of folders and records the component's message boxes
 * instead of showing them. SetUp points XDG_RUNTIME_DIR, XDG_CACHE_HOME, HOME and TMPDIR into the
 * test's temporary folder and installs a handler that appends each box's text to `messages`.
 * TearDown puts back the previous handler and the starting HOME, and unsets the other three
 * variables. The static helpers read files whole, lstat paths, ask the engine for a known CRC and
 * list the engine folder. Spawn and ExitStatusOf run the worker program as a child whose standard
 * output comes back through a pipe. CountingCalls wraps the real system calls so tests can count
 * loads and fstat calls.
 */
#include "deployment_fixture.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

// The child inherits this environment, so a worker sees the fixture's folder variables.
extern char** environ;

namespace quvtest {

void DeploymentTest::SetUp() {
  // This comes first so that runtime_ is set before the mkdir below uses it.
  UseRuntimeFolder(dir.path() + "/runtime");
  ::mkdir(runtime_.c_str(), 0700);
  // Every other candidate for the private folder lies in the test's folder too.
  ::setenv("XDG_CACHE_HOME", (dir.path() + "/cache").c_str(), 1);
  // HOME is saved before it is overwritten so that TearDown can restore it.
  homeAtStart_ = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  ::setenv("HOME", (dir.path() + "/home").c_str(), 1);
  ::setenv("TMPDIR", (dir.path() + "/tmp").c_str(), 1);
  // The handler returned here is kept so that TearDown can reinstall it.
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

// lstat reports a symbolic link itself rather than its target. If the call fails, a test failure
// is recorded and the zeroed struct comes back.
struct stat DeploymentTest::StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

std::string DeploymentTest::Crc32OfAbc(quv::deployment::ZipClass& zip) {
  // The buffer is 300 spaces plus a terminating zero. The tests compare the returned string with
  // the eight hex digits alone.
  std::string command = "crc32string", text = "abc", result(300, ' ');
  result.push_back('\0');
  zip.CallWindow2(command, text, result, 3);
  return result;
}

std::vector<std::string> DeploymentTest::FolderEntries() const {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list. The order of the names is the order
  // readdir gives.
  if (DIR* folder = ::opendir(EngineFolder().c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(folder);
  }
  return names;
}

// Only the deployment tests are built with the worker program.
#ifdef QUV_DEPLOY_WORKER
Worker Spawn(const char* mode, const char* milliseconds) {
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the pipe's write end becomes standard output and the read end is closed.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  char* argv[] = {const_cast<char*>(QUV_DEPLOY_WORKER), const_cast<char*>(mode),
                  const_cast<char*>(milliseconds), nullptr};
  Worker worker;
  EXPECT_EQ(::posix_spawn(&worker.pid, QUV_DEPLOY_WORKER, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  worker.output = ::fdopen(pipeFds[0], "r");
  return worker;
}

int ExitStatusOf(Worker& worker) {
  int status = 0;
  ::waitpid(worker.pid, &status, 0);
  std::fclose(worker.output);
  // For example, a child ended by signal 9 gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

quv::deployment::SystemCalls CountingCalls::Make() {
  // Counters restart at zero on every Make, so counts cover only calls made after it.
  dlopens = 0;
  fstats = 0;
  // The entries left unreplaced behave as the real calls.
  quv::deployment::SystemCalls calls = quv::deployment::RealSystemCalls();
  calls.dlopen = [](const char* path, int flags) {
    ++dlopens;
    // The call goes to a fresh real table and not to the seam being installed, so it does not
    // recurse into this counter.
    return quv::deployment::RealSystemCalls().dlopen(path, flags);
  };
  calls.fstat = [](int fd, struct stat* info) {
    ++fstats;
    return quv::deployment::RealSystemCalls().fstat(fd, info);
  };
  return calls;
}

}  // namespace quvtest
