// The deployment against someone who wants their code loaded in its place: a copy forged to
// carry the right integrity sum, processes that swap the copy or its folder (for another of
// their own, or a symbolic link) while the deployment checks and loads, or that write over
// the copy in place once it is checked or loaded; a host's own modules loaded under the
// names the engine would take; other users' folders, links and files where the deployment
// looks for its private folder. Whatever they do, the engine that runs is the image the
// library carries, or the deployment refuses with error 70, or (where the system gives no
// executable sealed memory) nothing is loaded; nothing outside the private folder is
// written. And a private folder that cannot serve (full) is left for the next, while noexec
// folders and a strict umask serve.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "deployment_fixture.h"
#include "loaded_engine.h"
#include "quvchecksum/ComponentError.h"
#include "quvchecksum/EngineCopy.h"

extern char** environ;

namespace quvtest {
namespace {

using quv::ComponentError;
using quv::deployment::kFalse;
using quv::deployment::kTrue;
using quv::deployment::RealSystemCalls;
using quv::deployment::ScopedSystemCalls;
using quv::deployment::SystemCalls;
using quv::deployment::ZipClass;

constexpr int kAttempts = 300;

class DeploymentAttackTest : public DeploymentTest {
 protected:
  void SetUp() override {
    DeploymentTest::SetUp();
    ::unsetenv("QUV_FOREIGN_CODE_RAN");
  }

  static bool ForeignCodeRan() { return std::getenv("QUV_FOREIGN_CODE_RAN") != nullptr; }
  static std::string Foreign() { return ReadAll(QUV_FOREIGN_ENGINE_PATH); }

  static void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0700) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), mode);
  }

  // One deployment as a control makes it: the engine loads and answers right, or error 70.
  // Returns false after a wrong answer or a foreign load.
  static bool DeployOnce(int& loads, int& refusals) {
    ZipClass zip;
    try {
      zip.Init(kFalse);
    } catch (const ComponentError& error) {
      EXPECT_EQ(error.number(), 70) << error.description();
      ++refusals;
      return !ForeignCodeRan();
    }
    if (zip.EngineLoaded != kTrue) return !ForeignCodeRan();
    const std::string result = Crc32OfAbc(zip);
    zip.Deinit();
    ++loads;
    EXPECT_EQ(result, "352441c2");
    return result == "352441c2" && !ForeignCodeRan();
  }
};

// The integrity-sum state, step by step as the deployment forms it, for forging a suffix.
struct SumState {
  std::int64_t low = 0, high = 0;
  void Add(std::uint8_t byte) {
    low += byte;
    high += low;
    if (low > 65531) low %= 65531;
    if (high > 32761) high %= 32761;
  }
};

// `bytes` followed by a suffix that gives it the integrity sum of `target`: what takes a
// second for anyone who wants a copy of their own taken for the engine.
std::string WithForgedSum(std::string bytes, const std::string& target) {
  SumState state, wanted;
  for (char c : bytes) state.Add(static_cast<std::uint8_t>(c));
  for (char c : target) wanted.Add(static_cast<std::uint8_t>(c));
  // First the low sum, by bytes that add what is missing; then the high sum, by zeros,
  // each of which adds the low sum to it.
  for (int guard = 0; state.low != wanted.low && guard < 1000; ++guard) {
    const std::int64_t missing = (wanted.low - state.low + 65531) % 65531;
    const auto byte = static_cast<std::uint8_t>(missing == 0 || missing > 255 ? 255 : missing);
    bytes.push_back(static_cast<char>(byte));
    state.Add(byte);
  }
  for (int guard = 0; state.high != wanted.high && guard < 70000; ++guard) {
    bytes.push_back('\0');
    state.Add(0);
  }
  return bytes;
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST_F(DeploymentAttackTest, CopyForgedToCarryTheRightSumIsReplacedNotLoaded) {
  const std::string image = EngineImage();
  const std::string forged = WithForgedSum(Foreign(), image);
  if (ZipClass::Adler32(Bytes(forged)) != ZipClass::Adler32(Bytes(image))) {
    GTEST_SKIP() << "no suffix found for this image's sum";
  }
  ASSERT_NE(forged, image);
  ::mkdir(EngineFolder().c_str(), 0700);
  WriteFile(EngineCopy(), forged);

  ZipClass zip;
  zip.Init(kFalse);
  ASSERT_EQ(zip.EngineLoaded, kTrue);
  EXPECT_FALSE(ForeignCodeRan());
  std::string command = "md5string", text = "abc", result(300, ' ');
  result.push_back('\0');
  zip.CallWindow2(command, text, result, 3);
  EXPECT_EQ(result, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_TRUE(ReadAll(EngineCopy()) == image);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"quvsumr260.quv"});
  zip.Deinit();
}

// A process of the same user keeps planting its own library as the copy and exchanging the
// engine folder with a folder of its own that holds one, while the deployment runs.
TEST_F(DeploymentAttackTest, CopyOrFolderSwappedDuringTheDeploymentIsNeverLoaded) {
  const std::string foreign = dir.path() + "/foreign.so";
  WriteFile(foreign, Foreign());
  const std::string decoy = runtime() + "/decoy";
  ::mkdir(EngineFolder().c_str(), 0700);
  ::mkdir(decoy.c_str(), 0700);
  WriteFile(decoy + "/quvsumr260.quv", Foreign());
  const std::string folder = runtime() + "/QUVSoftware";

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string planted = folder + "/.planted";
    while (!stop.load()) {
      ::unlink(planted.c_str());
      if (::link(foreign.c_str(), planted.c_str()) == 0) {
        ::rename(planted.c_str(), (folder + "/quvsumr260.quv").c_str());
      }
      ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
      std::this_thread::yield();
    }
  });
  int loads = 0, refusals = 0;
  bool clean = true;
  for (int i = 0; i < kAttempts && clean; ++i) clean = DeployOnce(loads, refusals);
  stop = true;
  swapper.join();
  EXPECT_TRUE(clean) << "foreign code ran or a result was wrong";
  EXPECT_GT(loads, 0);
  RecordProperty("loads", loads);
  RecordProperty("refusals", refusals);
}

// The same, with symbolic links swapped in for the engine folder and for the copy, both
// pointing into a decoy folder outside the private folder: the decoy stays as it was.
TEST_F(DeploymentAttackTest, SymbolicLinksSwappedInNeverLeadOutOfThePrivateFolder) {
  const std::string decoy = dir.path() + "/decoy";
  ::mkdir(decoy.c_str(), 0700);
  WriteFile(decoy + "/victim", "keep me");
  const struct stat victimBefore = StatOf(decoy + "/victim");
  const std::string folder = runtime() + "/QUVSoftware";
  ::mkdir(folder.c_str(), 0700);
  const std::string folderLink = runtime() + "/link";
  ::symlink(decoy.c_str(), folderLink.c_str());
  ::symlink((decoy + "/victim").c_str(), (folder + "/.link").c_str());
  const int privateFolder = ::open(runtime().c_str(), O_RDONLY | O_DIRECTORY);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load()) {
      ::renameat2(AT_FDCWD, (folder + "/.link").c_str(), AT_FDCWD,
                  (folder + "/quvsumr260.quv").c_str(), RENAME_EXCHANGE);
      ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, folderLink.c_str(), RENAME_EXCHANGE);
      std::this_thread::yield();
    }
  });
  int loads = 0, refusals = 0;
  bool clean = true;
  for (int i = 0; i < kAttempts && clean; ++i) {
    // No copy to start with, so every attempt writes one.
    const int engineFolder = ::openat(privateFolder, "QUVSoftware", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (engineFolder >= 0) {
      struct stat copy;
      if (::fstatat(engineFolder, "quvsumr260.quv", &copy, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(copy.st_mode)) {
        ::unlinkat(engineFolder, "quvsumr260.quv", 0);
      }
      ::close(engineFolder);
    }
    clean = DeployOnce(loads, refusals);
  }
  stop = true;
  swapper.join();
  ::close(privateFolder);
  EXPECT_TRUE(clean);
  std::vector<std::string> decoyEntries;
  for (const auto& entry : std::filesystem::directory_iterator(decoy)) {
    decoyEntries.push_back(entry.path().filename());
  }
  EXPECT_EQ(decoyEntries, std::vector<std::string>{"victim"});
  const struct stat victimAfter = StatOf(decoy + "/victim");
  EXPECT_EQ(victimAfter.st_ino, victimBefore.st_ino);
  EXPECT_EQ(victimAfter.st_size, victimBefore.st_size);
  EXPECT_EQ(victimAfter.st_mtim.tv_nsec, victimBefore.st_mtim.tv_nsec);
  EXPECT_EQ(ReadAll(decoy + "/victim"), "keep me");
  RecordProperty("loads", loads);
  RecordProperty("refusals", refusals);
}

// A private folder named by the environment that belongs to someone else (a `su` keeps the
// caller's XDG_RUNTIME_DIR) is skipped for the next candidate, whatever its owner does in
// it meanwhile: here another user keeps swapping folders and copies of their own there.
TEST_F(DeploymentAttackTest, AnotherUsersFolderIsSkippedWhileTheyRace) {
  const struct passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr || ::access("/usr/sbin/runuser", X_OK) != 0) {
    GTEST_SKIP() << "needs root, the user nobody and runuser";
  }
  // A folder that nobody can reach, owned by nobody, as the runtime folder.
  char shared[] = "/tmp/quv-other-user.XXXXXX";
  ASSERT_NE(::mkdtemp(shared), nullptr);
  ::chmod(shared, 0755);
  const std::string theirs = std::string(shared) + "/runtime";
  ::mkdir(theirs.c_str(), 0700);
  ASSERT_EQ(::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::string foreign = std::string(shared) + "/foreign.so";
  WriteFile(foreign, Foreign(), 0755);
  UseRuntimeFolder(theirs);

  // Their racer: a folder QUVSoftware with their library as the copy, and another one,
  // exchanged as fast as they can.
  const std::string racer = R"(
import ctypes, os, shutil, sys, time
libc = ctypes.CDLL(None, use_errno=True)
base, foreign, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
for name in ("QUVSoftware", "other"):
    os.makedirs(os.path.join(base, name), mode=0o700, exist_ok=True)
    shutil.copyfile(foreign, os.path.join(base, name, "quvsumr260.quv"))
a = os.path.join(base, "QUVSoftware").encode()
b = os.path.join(base, "other").encode()
end = time.time() + seconds
while time.time() < end:
    libc.renameat2(-100, a, -100, b, 2)
)";
  const char* argv[] = {"/usr/sbin/runuser", "-u", "nobody", "--", "python3", "-c",
                        racer.c_str(), theirs.c_str(), foreign.c_str(), "6", nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  int loads = 0, refusals = 0;
  bool clean = true;
  for (int i = 0; i < kAttempts && clean; ++i) clean = DeployOnce(loads, refusals);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(clean);
  EXPECT_EQ(loads, kAttempts);
  // The copy lies in the next candidate, the user's own cache folder.
  EXPECT_EQ(quv::EngineCopyFolder(), dir.path() + "/cache/QUVSoftware/");
  EXPECT_TRUE(ReadAll(dir.path() + "/cache/QUVSoftware/quvsumr260.quv") == EngineImage());
  // Nothing of ours was created in their folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(theirs)) {
    struct stat info;
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody->pw_uid) << entry.path();
  }
  std::filesystem::remove_all(shared);
}

// Folders that exist but are not private are skipped for the next candidate; when none is
// left, a folder of the user's own in the temporary folder serves (a user whose home cannot
// be written still gets the engine).
TEST_F(DeploymentAttackTest, FoldersThatAreNotPrivateAreSkippedForTheNextCandidate) {
  const std::string elsewhere = dir.path() + "/elsewhere";
  ::mkdir(elsewhere.c_str(), 0700);
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string expectedFolder;
  };
  const std::string cache = dir.path() + "/cache/QUVSoftware/";
  const std::string temporary =
      dir.path() + "/tmp/quvchecksum-" + std::to_string(::geteuid()) + "/QUVSoftware/";
  const Case cases[] = {
      {"runtime folder is group-writable", [&] { ::chmod(runtime().c_str(), 0770); }, cache},
      {"runtime folder is world-writable", [&] { ::chmod(runtime().c_str(), 0777); }, cache},
      // A link of the user's own is the user's choice: followed, to a private folder.
      {"runtime folder is the user's own symbolic link",
       [&] {
         ::rmdir(runtime().c_str());
         ::symlink(elsewhere.c_str(), runtime().c_str());
       },
       runtime() + "/QUVSoftware/"},
      {"no runtime folder, a home that cannot be written",
       [&] {
         ::rmdir(runtime().c_str());
         ::unsetenv("XDG_RUNTIME_DIR");
         ::unsetenv("XDG_CACHE_HOME");
         ::setenv("HOME", "/proc/no-home", 1);
       },
       temporary},
  };
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(runtime());
    std::filesystem::remove_all(dir.path() + "/cache");
    std::filesystem::remove_all(dir.path() + "/tmp");
    ::mkdir((dir.path() + "/tmp").c_str(), 01777);
    ::chmod((dir.path() + "/tmp").c_str(), 01777);
    ::mkdir(runtime().c_str(), 0700);
    ::setenv("XDG_CACHE_HOME", (dir.path() + "/cache").c_str(), 1);
    UseRuntimeFolder(runtime());
    c.plant();
    ZipClass zip;
    zip.Init(kFalse);
    EXPECT_EQ(zip.EngineLoaded, kTrue);
    EXPECT_EQ(zip.EnginePath, c.expectedFolder + "quvsumr260.quv");
    EXPECT_EQ(quv::EngineCopyFolder(), c.expectedFolder);
    EXPECT_EQ(StatOf(c.expectedFolder).st_mode & 07777, 0700u);
    EXPECT_TRUE(ReadAll(c.expectedFolder + "quvsumr260.quv") == EngineImage());
    EXPECT_EQ(std::filesystem::is_empty(elsewhere), c.expectedFolder != runtime() + "/QUVSoftware/");
    zip.Deinit();
    std::filesystem::remove_all(elsewhere + "/QUVSoftware");
    ::setenv("HOME", home.c_str(), 1);
  }
}

// Writes `bytes` over the start of the file in place: the same file, as a mapping sees it.
void WriteInPlace(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A program run to its end with this process's environment: its exit status, or 128 + the
// signal that ended it.
int RunProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The real system calls, except that the loader never hands back an engine loaded before: each
// Init loads as a host's first one does.
SystemCalls FirstLoadEveryTime() {
  SystemCalls calls = RealSystemCalls();
  calls.dlopen = [](const char* path, int flags) -> void* {
    if ((flags & RTLD_NOLOAD) != 0) return nullptr;
    return RealSystemCalls().dlopen(path, flags);
  };
  return calls;
}

// Hosts keep hashing while another process of the user writes over the copy they loaded, or
// truncates it: once loaded, the engine is not the file's any more, so their results stay
// right and nothing crashes (a library mapped from the file would run the new bytes, or die
// of SIGBUS).
TEST_F(DeploymentAttackTest, CopyWrittenOverUnderRunningHostsChangesNothingInThem) {
  const std::string image = EngineImage();
  const struct {
    const char* what;
    std::function<void()> attack;
  } attacks[] = {
      {"overwritten with int3 instructions",
       [&] { WriteInPlace(EngineCopy(), std::string(image.size(), '\xCC')); }},
      {"overwritten with another library", [&] { WriteInPlace(EngineCopy(), Foreign()); }},
      {"truncated to nothing", [&] { EXPECT_EQ(::truncate(EngineCopy().c_str(), 0), 0); }},
  };
  for (const auto& a : attacks) {
    SCOPED_TRACE(a.what);
    std::filesystem::remove_all(EngineFolder());
    std::vector<Worker> hosts;
    for (int i = 0; i < 2; ++i) hosts.push_back(Spawn("hold", "800"));
    for (Worker& host : hosts) {
      char line[16] = {};
      ASSERT_NE(std::fgets(line, sizeof(line), host.output), nullptr);
      ASSERT_STREQ(line, "loaded\n");
    }
    a.attack();
    for (Worker& host : hosts) EXPECT_EQ(ExitStatusOf(host), 0);
  }
}

// The copy is written over after the byte comparison, at the moment of the load: what runs
// is still the image that was compared.
TEST_F(DeploymentAttackTest, CopyWrittenOverBetweenTheComparisonAndTheLoadNeverRuns) {
  static std::function<void()> attack;
  SystemCalls calls = FirstLoadEveryTime();
  calls.dlopen = [](const char* path, int flags) -> void* {
    if ((flags & RTLD_NOLOAD) != 0) return nullptr;
    attack();
    return RealSystemCalls().dlopen(path, flags);
  };
  const std::string foreign = Foreign();
  const struct {
    const char* what;
    std::function<void()> attack;
  } attacks[] = {
      {"overwritten with another library", [&] { WriteInPlace(EngineCopy(), foreign); }},
      {"truncated to nothing", [&] { ::truncate(EngineCopy().c_str(), 0); }},
  };
  for (const auto& a : attacks) {
    SCOPED_TRACE(a.what);
    std::filesystem::remove_all(EngineFolder());
    attack = a.attack;
    ScopedSystemCalls seam(calls);
    ZipClass zip;
    zip.Init(kFalse);
    ASSERT_EQ(zip.EngineLoaded, kTrue);
    EXPECT_EQ(Crc32OfAbc(zip), "352441c2");
    EXPECT_FALSE(ForeignCodeRan());
    EXPECT_TRUE(messages.empty());
    zip.Deinit();
  }
}

// A host that loaded modules of its own as /proc/self/fd/K, for every K the engine's
// descriptor could get: the engine is still the engine, and the host's later module under
// such a name is its own.
TEST_F(DeploymentAttackTest, HostModulesUnderDescriptorNamesAreNeitherTakenNorHandedTheEngine) {
  const std::string other = dir.path() + "/other.so";
  WriteFile(other, Foreign());
  EXPECT_EQ(RunProgram({QUV_NAME_CLASH_HOST, QUV_FOREIGN_ENGINE_PATH, other}), 0);
}

// Another thread of the host loads its module under the engine's name between the deployment's
// look at the name and its load: the loader hands that module back, the deployment sees that
// it is not mapped from the engine's file, and loads the engine under another name.
TEST_F(DeploymentAttackTest, HostModuleLoadedUnderTheEnginesNameJustBeforeTheLoadIsNotTaken) {
  static void* hostModule = nullptr;
  hostModule = nullptr;
  SystemCalls calls = FirstLoadEveryTime();
  calls.dlopen = [](const char* path, int flags) -> void* {
    if ((flags & RTLD_NOLOAD) != 0) return nullptr;
    const std::string name = path;
    if (hostModule == nullptr && name.rfind("/proc/self/fd/", 0) == 0) {
      // The host's module, loaded under this very name: its file put at the engine's number
      // for the moment of the load.
      const int number = std::stoi(name.substr(14));
      const int saved = ::fcntl(number, F_DUPFD_CLOEXEC, 0);
      const int module = ::open(QUV_FOREIGN_ENGINE_PATH, O_RDONLY | O_CLOEXEC);
      ::dup2(module, number);
      hostModule = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
      ::dup3(saved, number, O_CLOEXEC);
      ::close(saved);
      ::close(module);
    }
    return RealSystemCalls().dlopen(path, flags);
  };
  ScopedSystemCalls seam(calls);
  ZipClass zip;
  zip.Init(kFalse);
  ASSERT_NE(hostModule, nullptr);
  ASSERT_EQ(zip.EngineLoaded, kTrue);
  EXPECT_NE(reinterpret_cast<void*>(zip.EntryAddress), ::dlsym(hostModule, "interface1"));
  EXPECT_EQ(Crc32OfAbc(zip), "352441c2");
  zip.Deinit();
}

// What the engine runs from: never the user's copy, so writing over the copy changes nothing
// in the process, and nothing but the copy is left in the engine folder.
TEST_F(DeploymentAttackTest, EngineNeverRunsFromTheUsersCopy) {
  const SystemCalls calls = FirstLoadEveryTime();
  ScopedSystemCalls seam(calls);
  ZipClass zip;
  zip.Init(kFalse);
  ASSERT_EQ(zip.EngineLoaded, kTrue) << quv::EngineFailureReason();
  const struct stat copy = StatOf(EngineCopy());
  EXPECT_FALSE(quv::deployment::MappedFrom(zip.EngineModule, copy.st_dev, copy.st_ino));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"quvsumr260.quv"});
  WriteInPlace(EngineCopy(), std::string(EngineImage().size(), '\xCC'));
  EXPECT_EQ(Crc32OfAbc(zip), "352441c2");
  zip.Deinit();
}

// MFD_EXEC, which older headers lack.
constexpr unsigned kMfdExec = 0x0010U;

// True when `path` (a /proc/self/fd name) leads to a memfd, not to a file of a folder.
bool LeadsToMemfd(const char* path) {
  char target[256];
  const ssize_t length = ::readlink(path, target, sizeof target);
  return length > 0 && std::string_view(target, static_cast<size_t>(length)).starts_with("/memfd:");
}

// Descriptors of this process open on the engine's memfds.
int EngineMemfdsOpen() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.starts_with("/memfd:quvsumr260.quv")) ++count;
  }
  return count;
}

// Where the system gives no sealed memory that can be executed, the engine is not loaded at
// all: no file is loaded in its place (another process of the user could change any file of
// the user's between its check and the loader's run of its constructors), the next private
// folder is not tried (it would fail the same way), the host gets the load's message box and
// the system's reason, and the copy is the only file left. Once sealed memory serves again,
// the next control loads.
TEST_F(DeploymentAttackTest, WithoutExecutableSealedMemoryNoFileIsLoaded) {
  enum class Refusal {
    kMemfd,      // memfd_create fails with `error`, whatever its flags
    kExecMemfd,  // memfd_create with MFD_EXEC fails with `error` (vm.memfd_noexec = 2)
    kLoader,     // the memfd is made, but the loader cannot map it (fails with `error`)
  };
  struct Case {
    const char* what;
    Refusal refusal;
    int error;
    const char* cause;  // what the reason says after the refusal
  };
  static const Case* current = nullptr;
  static int loadsOfFiles = 0;
  const Case cases[] = {
      {"memfd_create forbidden (a seccomp filter)", Refusal::kMemfd, EPERM, "memfd_create"},
      {"memfd_create missing (an old kernel)", Refusal::kMemfd, ENOSYS, "memfd_create"},
      {"executable memfds refused", Refusal::kExecMemfd, EACCES, "memfd_create"},
      {"a memfd the loader cannot map", Refusal::kLoader, EPERM, nullptr},
  };
  SystemCalls calls = FirstLoadEveryTime();
  calls.memfd_create = [](const char* name, unsigned flags) {
    const bool refused = current->refusal == Refusal::kMemfd ||
                         (current->refusal == Refusal::kExecMemfd && (flags & kMfdExec) != 0);
    if (!refused) return RealSystemCalls().memfd_create(name, flags);
    errno = current->error;
    return -1;
  };
  calls.dlopen = [](const char* path, int flags) -> void* {
    if ((flags & RTLD_NOLOAD) != 0) return nullptr;
    if (!LeadsToMemfd(path)) {
      ++loadsOfFiles;
    } else if (current->refusal == Refusal::kLoader) {
      errno = current->error;
      return nullptr;
    }
    return RealSystemCalls().dlopen(path, flags);
  };
  const std::string cache = dir.path() + "/cache/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    current = &c;
    loadsOfFiles = 0;
    messages.clear();
    std::filesystem::remove_all(EngineFolder());
    const int memfdsBefore = EngineMemfdsOpen();
    {
      ScopedSystemCalls seam(calls);
      ZipClass zip;
      zip.Init(kFalse);
      EXPECT_EQ(zip.EngineLoaded, kFalse);
      EXPECT_EQ(zip.EngineModule, nullptr);
      EXPECT_EQ(loadsOfFiles, 0);
      EXPECT_EQ(messages, std::vector<std::string>{"error loading the dll"});
      std::string reason = std::string(quv::deployment::kSealedMemoryRefused) + ": ";
      if (c.cause != nullptr) reason += std::string(c.cause) + ": ";
      EXPECT_EQ(quv::EngineFailureReason(), reason + std::strerror(c.error));
      EXPECT_EQ(quv::EngineCopyFolder(), EngineFolder());
      EXPECT_EQ(FolderEntries(), std::vector<std::string>{"quvsumr260.quv"});
      EXPECT_TRUE(ReadAll(EngineCopy()) == EngineImage());
      EXPECT_FALSE(std::filesystem::exists(cache)) << "the next private folder was tried";
      EXPECT_EQ(EngineMemfdsOpen(), memfdsBefore);
      // Each request that follows is refused, and still loads nothing.
      EXPECT_EQ(Crc32OfAbc(zip), std::string(300, ' ') + '\0');
      EXPECT_EQ(messages.size(), 2u);
      EXPECT_EQ(loadsOfFiles, 0);
    }
    const SystemCalls restored = FirstLoadEveryTime();
    ScopedSystemCalls seam(restored);
    ZipClass again;
    again.Init(kFalse);
    ASSERT_EQ(again.EngineLoaded, kTrue) << quv::EngineFailureReason();
    EXPECT_EQ(Crc32OfAbc(again), "352441c2");
    EXPECT_EQ(quv::EngineFailureReason(), "");
    again.Deinit();
  }
}

// Mounts a tmpfs with `flags` and `options` at `folder` (created); false where that cannot be
// done here.
bool MountTmpfs(const std::string& folder, unsigned long flags, const std::string& options) {
  ::mkdir(folder.c_str(), 0700);
  return ::geteuid() == 0 &&
         ::mount("tmpfs", folder.c_str(), "tmpfs", flags, ("mode=0700," + options).c_str()) == 0;
}

// A private folder that fails once chosen (full) is left for the next candidate; only when
// none is left does the load fail, with the reason kept for the host. One on a noexec mount
// serves as any other: the engine never runs from a file of it.
TEST_F(DeploymentAttackTest, CandidatesThatFailOnceChosenAreLeftForTheNext) {
  const std::string cache = dir.path() + "/cache/QUVSoftware/";
  const std::string noexec = dir.path() + "/noexec", full = dir.path() + "/full";
  // Unmounted however the test ends, before its folder is removed.
  struct Unmount {
    const std::string& noexec;
    const std::string& full;
    ~Unmount() {
      ::umount2(noexec.c_str(), MNT_DETACH);
      ::umount2(full.c_str(), MNT_DETACH);
    }
  } unmount{noexec, full};
  if (!MountTmpfs(noexec, MS_NOEXEC, "size=64m") || !MountTmpfs(full, 0, "size=64k")) {
    GTEST_SKIP() << "needs root to mount a tmpfs";
  }
  struct Case {
    const char* what;
    std::string runtime;
    std::string expected;  // the engine folder used, or empty when none can be
  };
  const Case cases[] = {
      {"noexec runtime folder", noexec + "/run", noexec + "/run/QUVSoftware/"},
      {"full runtime folder", full + "/run", cache},
      {"every candidate full", full + "/run", ""},
  };
  const SystemCalls calls = FirstLoadEveryTime();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.path() + "/cache");
    UseRuntimeFolder(c.runtime);
    if (c.expected.empty()) {
      for (const char* variable : {"XDG_CACHE_HOME", "HOME", "TMPDIR"}) {
        ::setenv(variable, (full + "/" + variable).c_str(), 1);
      }
    }
    messages.clear();
    ScopedSystemCalls seam(calls);
    ZipClass zip;
    zip.Init(kFalse);
    if (c.expected.empty()) {
      EXPECT_EQ(zip.EngineLoaded, kFalse);
      EXPECT_EQ(messages, std::vector<std::string>{"error loading the dll"});
      EXPECT_NE(quv::EngineFailureReason().find(std::strerror(ENOSPC)), std::string::npos)
          << quv::EngineFailureReason();
      continue;
    }
    ASSERT_EQ(zip.EngineLoaded, kTrue) << quv::EngineFailureReason();
    EXPECT_EQ(Crc32OfAbc(zip), "352441c2");
    EXPECT_EQ(quv::EngineCopyFolder(), c.expected);
    EXPECT_TRUE(ReadAll(c.expected + "quvsumr260.quv") == EngineImage());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(quv::EngineFailureReason(), "");
    zip.Deinit();
  }
}

// Under a umask such as 0277 the folders and the copy still get their modes (a folder its
// owner cannot write in would stop every later run), and a folder left so by an earlier run
// is given its mode again.
TEST_F(DeploymentAttackTest, StrictUmaskLeavesFoldersAndCopyUsable) {
  UseRuntimeFolder(dir.path() + "/a/b");
  const mode_t previous = ::umask(0277);
  ZipClass zip;
  zip.Init(kFalse);
  EXPECT_EQ(zip.EngineLoaded, kTrue);
  for (const char* folder : {"/a", "/a/b", "/a/b/QUVSoftware"}) {
    EXPECT_EQ(StatOf(dir.path() + folder).st_mode & 07777, 0700u) << folder;
  }
  EXPECT_EQ(StatOf(EngineCopy()).st_mode & 07777, 0700u);
  ::chmod(EngineFolder().c_str(), 0500);
  ZipClass again;
  again.Init(kTrue);
  ::umask(previous);
  EXPECT_EQ(StatOf(EngineFolder()).st_mode & 07777, 0700u);
  again.Deinit();
  zip.Deinit();
}

// The fixed fallback name in the temporary folder, made first by another user as a folder,
// a symbolic link, a file or a FIFO: never used, never a block. The user gets a private folder
// of an unguessable name beside it, and a later deployment finds that folder again.
TEST_F(DeploymentAttackTest, FallbackNameHeldByAnotherUserNeverBlocks) {
  const struct passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  const std::string temporary = dir.path() + "/tmp";
  const std::string decoy = dir.path() + "/decoy";
  ::mkdir(decoy.c_str(), 0700);
  const std::string held = temporary + "/quvchecksum-0";
  const struct {
    const char* what;
    std::function<void()> plant;
    mode_t type;
  } cases[] = {
      {"a folder", [&] { ::mkdir(held.c_str(), 0755); }, S_IFDIR},
      {"a symbolic link to a folder of root's", [&] { ::symlink(decoy.c_str(), held.c_str()); },
       S_IFLNK},
      {"a file", [&] { WriteFile(held, "", 0644); }, S_IFREG},
      {"a FIFO", [&] { ::mkfifo(held.c_str(), 0644); }, S_IFIFO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(temporary);
    ::mkdir(temporary.c_str(), 01777);
    ::chmod(temporary.c_str(), 01777);
    c.plant();
    ASSERT_EQ(::lchown(held.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_CACHE_HOME");
    ::setenv("HOME", "/proc/no-home", 1);

    ZipClass zip;
    zip.Init(kFalse);
    ASSERT_EQ(zip.EngineLoaded, kTrue) << quv::EngineFailureReason();
    EXPECT_EQ(Crc32OfAbc(zip), "352441c2");
    const std::string folder = quv::EngineCopyFolder();
    const std::string prefix = temporary + "/quvchecksum-0-";
    ASSERT_EQ(folder.compare(0, prefix.size(), prefix), 0) << folder;
    EXPECT_EQ(folder.size(), prefix.size() + 6 + std::string("/QUVSoftware/").size()) << folder;
    const struct stat own = StatOf(folder.substr(0, prefix.size() + 6));
    EXPECT_TRUE(S_ISDIR(own.st_mode));
    EXPECT_EQ(own.st_mode & 07777, 0700u);
    EXPECT_EQ(own.st_uid, 0u);
    EXPECT_TRUE(ReadAll(folder + "quvsumr260.quv") == EngineImage());
    // What they made stays theirs and as it was.
    const struct stat theirs = StatOf(held);
    EXPECT_EQ(theirs.st_mode & S_IFMT, c.type);
    EXPECT_EQ(theirs.st_uid, nobody->pw_uid);
    EXPECT_TRUE(std::filesystem::is_empty(decoy));
    zip.Deinit();

    ZipClass later;
    later.Init(kTrue);
    EXPECT_EQ(quv::EngineCopyFolder(), folder);
    later.Deinit();
  }
}

// Another user's link or folder on the way to the private folder named by the environment:
// the candidate is skipped, and nothing is created where their link points or in their
// folder. A link of root's own (the user's here) is followed.
TEST_F(DeploymentAttackTest, AnotherUsersLinkOrFolderInTheBasePathIsNeverFollowed) {
  const struct passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  const std::string cache = dir.path() + "/cache/QUVSoftware/";
  const std::string decoy = dir.path() + "/decoy";
  const struct {
    const char* what;
    std::function<void()> plant;
    std::string runtime;
    std::string expected;
    bool decoyUsed;
  } cases[] = {
      {"another user's link to a folder of root's",
       [&] {
         ::symlink(decoy.c_str(), (dir.path() + "/link").c_str());
         ASSERT_EQ(::lchown((dir.path() + "/link").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
       },
       dir.path() + "/link/sub", cache, false},
      {"another user's folder",
       [&] {
         ::mkdir((dir.path() + "/link").c_str(), 0755);
         ASSERT_EQ(::chown((dir.path() + "/link").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
       },
       dir.path() + "/link/sub", cache, false},
      {"another user's link at the end",
       [&] {
         ::mkdir((decoy + "/sub").c_str(), 0700);
         ::symlink((decoy + "/sub").c_str(), (dir.path() + "/link").c_str());
         ASSERT_EQ(::lchown((dir.path() + "/link").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
       },
       dir.path() + "/link", cache, false},
      {"root's own link, relative, through ..",
       [&] { ::symlink("../decoy", (dir.path() + "/x/link").c_str()); },
       dir.path() + "/x/link/sub", dir.path() + "/x/link/sub/QUVSoftware/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(decoy);
    std::filesystem::remove_all(dir.path() + "/link");
    std::filesystem::remove_all(dir.path() + "/x");
    std::filesystem::remove_all(dir.path() + "/cache");
    ::mkdir(decoy.c_str(), 0700);
    ::mkdir((dir.path() + "/x").c_str(), 0700);
    c.plant();
    const bool decoyHadSub = std::filesystem::exists(decoy + "/sub");
    UseRuntimeFolder(c.runtime);
    ZipClass zip;
    zip.Init(kFalse);
    ASSERT_EQ(zip.EngineLoaded, kTrue) << quv::EngineFailureReason();
    EXPECT_EQ(quv::EngineCopyFolder(), c.expected);
    EXPECT_EQ(std::filesystem::exists(decoy + "/sub/QUVSoftware/quvsumr260.quv"), c.decoyUsed);
    if (!c.decoyUsed) {
      EXPECT_EQ(std::filesystem::exists(decoy + "/sub"), decoyHadSub);
      if (std::filesystem::is_directory(dir.path() + "/link")) {
        EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "/link"));
      }
    }
    zip.Deinit();
  }
}

}  // namespace
}  // namespace quvtest
