// The deployment against someone who wants their code loaded in its place: a copy forged to
// carry the right integrity sum, and processes that swap the copy or its folder (for another
// of their own, or a symbolic link) while the deployment checks and loads. Whatever they do,
// the engine that runs is the image the library carries, or the deployment refuses with
// error 70; nothing outside the private folder is written.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "deployment_fixture.h"
#include "quvchecksum/ComponentError.h"
#include "quvchecksum/EngineCopy.h"

extern char** environ;

namespace quvtest {
namespace {

using quv::ComponentError;
using quv::deployment::kFalse;
using quv::deployment::kTrue;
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

}  // namespace
}  // namespace quvtest
