// Deployment and loading of the engine: real folders under a private XDG_RUNTIME_DIR, a
// real dlopen of the copy, and the system-call seam where a failure cannot be made for real.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "deployment_fixture.h"
#include "private_folder.h"
#include "quvchecksum/ComponentError.h"

namespace quvtest {
namespace {

using quv::ComponentError;
using quv::deployment::kFalse;
using quv::deployment::kTrue;
using quv::deployment::ScopedSystemCalls;
using quv::deployment::SystemCalls;
using quv::deployment::ZipClass;

constexpr quv::deployment::Boolean kNotForced = kFalse;
constexpr quv::deployment::Boolean kForced = kTrue;

// This is static storage that the capture-free dlopen replacement can reach. It must be set before
// Init runs.
std::string& EngineCopyPath() {
  static std::string path;
  return path;
}

// HOME as the test program found it, to put back after a test changed it.
const std::string kHomeAtStart = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";

// Truncation replaces any earlier contents, so a shorter planted file leaves no old bytes behind.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(DeploymentTest, FirstUseCreatesEveryMissingFolderWritesAndLoadsTheCopy) {
  // Three levels of the runtime folder are missing, so Init has to create each of them.
  UseRuntimeFolder(dir.path() + "/a/b/c");
  ZipClass zip;
  zip.Init(kNotForced);
  EXPECT_EQ(zip.EngineLoaded, kTrue);
  EXPECT_EQ(zip.IsLoaded(), kTrue);
  EXPECT_EQ(zip.EnginePath, dir.path() + "/a/b/c/QUVSoftware/quvsumr260.quv");
  // Each level created, the intermediate ones included, gets mode 0700.
  for (const char* folder : {"/a", "/a/b", "/a/b/c", "/a/b/c/QUVSoftware"}) {
    EXPECT_EQ(StatOf(dir.path() + folder).st_mode & 07777, 0700u) << folder;
  }
  EXPECT_TRUE(ReadAll(zip.EnginePath) == EngineImage());
  // Only the copy remains, which shows that no temporary file is left beside it.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"quvsumr260.quv"});
  EXPECT_EQ(Crc32OfAbc(zip), "352441c2");
  EXPECT_TRUE(messages.empty());
  zip.Deinit();
}

TEST_F(DeploymentTest, LoadedInitCostsOnlyAFlagTest) {
  ZipClass zip;
  zip.Init(kNotForced);
  // The seam goes in after the first Init, so the counters see only the second call.
  const SystemCalls counting = CountingCalls::Make();
  ScopedSystemCalls seam(counting);
  zip.Init(kNotForced);
  EXPECT_EQ(CountingCalls::dlopens, 0);
  EXPECT_EQ(CountingCalls::fstats, 0);
  zip.Deinit();
}

TEST_F(DeploymentTest, CopyWithTheRightSumIsOnlyLoaded) {
  ZipClass first;
  first.Init(kNotForced);
  // The inode and modification time taken now are compared after the second Init; if they are
  // equal, the copy was neither rewritten nor replaced.
  const struct stat before = StatOf(EngineCopy());
  ZipClass second;
  second.Init(kNotForced);
  const struct stat after = StatOf(EngineCopy());
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(second.EngineLoaded, kTrue);
  EXPECT_EQ(Crc32OfAbc(second), "352441c2");
  second.Deinit();
  first.Deinit();
}

TEST_F(DeploymentTest, WrongDamagedOrEmptyCopyIsReplacedAndLoaded) {
  const std::string image = EngineImage();
  // The image with one byte changed: in the first block the comparison reads, in a middle
  // one, and in the last (the image's size is no multiple of the comparison's blocks).
  const auto damagedAt = [&](std::size_t at) {
    std::string damaged = image;
    // XOR with a nonzero value always changes the byte.
    damaged[at] ^= 0x5A;
    return damaged;
  };
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {{"another release", image + "padding"},
               {"the first byte damaged", damagedAt(0)},
               {"a middle byte damaged", damagedAt(image.size() / 2)},
               {"the last byte damaged", damagedAt(image.size() - 1)},
               {"an empty copy", ""},
               {"not a library", "hello"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::mkdir(EngineFolder().c_str(), 0700);
    WriteFile(EngineCopy(), c.bytes);
    // A different inode after Init shows the copy was replaced by another file rather than
    // rewritten in place.
    const ino_t planted = StatOf(EngineCopy()).st_ino;
    ZipClass zip;
    zip.Init(kNotForced);
    EXPECT_NE(StatOf(EngineCopy()).st_ino, planted);
    EXPECT_TRUE(ReadAll(EngineCopy()) == image);
    EXPECT_EQ(zip.EngineLoaded, kTrue);
    EXPECT_EQ(Crc32OfAbc(zip), "352441c2");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"quvsumr260.quv"});
    zip.Deinit();
  }
}

TEST_F(DeploymentTest, ForcedInitDeploysAndLoadsOnceMore) {
  // The seam is installed before the first Init, so the differences taken below isolate the forced
  // call.
  const SystemCalls counting = CountingCalls::Make();
  ScopedSystemCalls seam(counting);
  ZipClass zip;
  zip.Init(kNotForced);
  const int loadsBefore = CountingCalls::dlopens;
  const int fstatsBefore = CountingCalls::fstats;
  zip.Init(kForced);
  // A forced Init loads exactly once more even though the engine is already loaded, and it checks
  // the file again, so the fstat count grows.
  EXPECT_EQ(CountingCalls::dlopens - loadsBefore, 1);
  EXPECT_GT(CountingCalls::fstats, fstatsBefore);
  EXPECT_EQ(zip.EngineLoaded, kTrue);
  // Two loads of one library: the first Deinit leaves it loaded.
  zip.Deinit();
  // The engine still answers after the first Deinit because the second load keeps the library
  // open.
  EXPECT_EQ(Crc32OfAbc(zip), "352441c2");
  zip.Deinit();
}

TEST_F(DeploymentTest, FailedLoadShowsItsMessageAndTheNextInitRepeatsIt) {
  SystemCalls refusing = quv::deployment::RealSystemCalls();
  // Every load fails, while the other calls stay real.
  refusing.dlopen = [](const char*, int) -> void* { return nullptr; };
  {
    ScopedSystemCalls seam(refusing);
    ZipClass zip;
    zip.Init(kNotForced);
    EXPECT_EQ(messages, std::vector<std::string>{"error loading the dll"});
    EXPECT_EQ(zip.EngineLoaded, kFalse);
    EXPECT_EQ(zip.EngineModule, nullptr);
    // A repeated Init tries again and shows the message a second time rather than remembering the
    // failure.
    zip.Init(kNotForced);
    EXPECT_EQ(messages.size(), 2u);
    // Every request that follows is refused with its own box.
    std::string command = "md5string", text = "abc", result = "unchanged";
    // A request without an engine returns 0, leaves the result untouched and shows a third box.
    EXPECT_EQ(zip.CallWindow2(command, text, result, 3), 0);
    EXPECT_EQ(result, "unchanged");
    EXPECT_EQ(messages.size(), 3u);
  }
  // The seam has ended here, so a new object loads normally. The failure left nothing behind that
  // blocks it.
  ZipClass recovered;
  recovered.Init(kNotForced);
  EXPECT_EQ(recovered.EngineLoaded, kTrue);
  recovered.Deinit();
}

TEST_F(DeploymentTest, LibraryWithoutTheEntryStaysLoadedButUnusable) {
  SystemCalls noEntry = quv::deployment::RealSystemCalls();
  noEntry.dlsym = [](void*, const char*) -> void* { return nullptr; };
  ScopedSystemCalls seam(noEntry);
  ZipClass zip;
  zip.Init(kNotForced);
  // The expected text ends with a space, as the component shows it.
  EXPECT_EQ(messages, std::vector<std::string>{"error locating the interface1 function "});
  EXPECT_NE(zip.EngineModule, nullptr);
  EXPECT_EQ(zip.EntryAddress, nullptr);
  EXPECT_EQ(zip.EngineLoaded, kFalse);
  EXPECT_EQ(zip.IsLoaded(), kFalse);
  EXPECT_EQ(zip.CallWindowLONG("getstatus", 0, 0, 0), 0);
  EXPECT_EQ(messages.back(), "error locating the interface1 function ");
  // Deinit is not used here because no entry was found. The test closes the module itself through
  // the real dlclose.
  quv::deployment::RealSystemCalls().dlclose(zip.EngineModule);
}

// Each unsafe place for the engine is refused with error 70 and nothing is loaded.
TEST_F(DeploymentTest, UnsafeFolderOrCopyIsRefusedWithError70) {
  // The two cases that hand a file to another user need root and an existing "nobody" account, and
  // they are skipped otherwise.
  const bool root = ::geteuid() == 0;
  const struct passwd* nobody = ::getpwnam("nobody");
  struct Case {
    const char* what;
    bool needsRoot;
    std::function<void()> plant;
  };
  // The trailing slash is dropped so that mkdir, chmod and symlink name the folder itself.
  const std::string folder = EngineFolder().substr(0, EngineFolder().size() - 1);
  const std::string elsewhere = dir.path() + "/elsewhere";
  const Case cases[] = {
      {"the folder is a symbolic link", false,
       [&] {
         ::mkdir(elsewhere.c_str(), 0700);
         ::symlink(elsewhere.c_str(), folder.c_str());
       }},
      {"the folder is group-writable", false,
       [&] {
         ::mkdir(folder.c_str(), 0700);
         ::chmod(folder.c_str(), 0770);
       }},
      {"the folder is world-writable", false,
       [&] {
         ::mkdir(folder.c_str(), 0700);
         ::chmod(folder.c_str(), 0777);
       }},
      {"the copy is a symbolic link", false,
       [&] {
         ::mkdir(folder.c_str(), 0700);
         WriteFile(elsewhere, EngineImage());
         ::symlink(elsewhere.c_str(), EngineCopy().c_str());
       }},
      {"the copy is group-writable", false,
       [&] {
         ::mkdir(folder.c_str(), 0700);
         WriteFile(EngineCopy(), EngineImage());
         ::chmod(EngineCopy().c_str(), 0620);
       }},
      {"the folder belongs to another user", true,
       [&] {
         ::mkdir(folder.c_str(), 0700);
         ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
       }},
      {"the copy belongs to another user", true,
       [&] {
         ::mkdir(folder.c_str(), 0700);
         WriteFile(EngineCopy(), EngineImage());
         ASSERT_EQ(::chown(EngineCopy().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && (!root || nobody == nullptr)) continue;
    // Each case starts from an empty runtime folder and no leftover target of a link.
    std::filesystem::remove_all(runtime());
    std::filesystem::remove_all(elsewhere);
    ::mkdir(runtime().c_str(), 0700);
    c.plant();
    const SystemCalls counting = CountingCalls::Make();
    ScopedSystemCalls seam(counting);
    ZipClass zip;
    try {
      zip.Init(kNotForced);
      // ADD_FAILURE rather than FAIL, so the checks after the try block still run for this case.
      ADD_FAILURE() << "Init did not refuse";
    } catch (const ComponentError& error) {
      EXPECT_EQ(error.number(), 70);
      // The description names the engine folder with its trailing slash, whichever check refused
      // it.
      EXPECT_EQ(error.description(), "Unable to create the destination folder " + EngineFolder());
    }
    // A refusal happens before any load is attempted.
    EXPECT_EQ(CountingCalls::dlopens, 0);
    EXPECT_EQ(zip.EngineLoaded, kFalse);
  }
}

TEST_F(DeploymentTest, FolderThatCannotBeCreatedGivesError70) {
  // A plain file where a folder is needed makes every path below it impossible to create.
  WriteFile(dir.path() + "/file", "not a folder");
  UseRuntimeFolder(dir.path() + "/file/runtime");
  // No candidate can be had: every one lies below a plain file.
  ::setenv("XDG_CACHE_HOME", (dir.path() + "/file/cache").c_str(), 1);
  ::setenv("HOME", (dir.path() + "/file/home").c_str(), 1);
  ::setenv("TMPDIR", (dir.path() + "/file/tmp").c_str(), 1);
  ZipClass zip;
  try {
    zip.Init(kNotForced);
    FAIL() << "Init did not refuse";
  } catch (const ComponentError& error) {
    EXPECT_EQ(error.number(), 70);
    // The folder named is the last one tried, the fallback in the temporary folder.
    const std::string tried =
        dir.path() + "/file/tmp/quvchecksum-" + std::to_string(::geteuid()) + "/QUVSoftware/";
    EXPECT_EQ(error.description(), "Unable to create the destination folder " + tried);
    EXPECT_EQ(ZipClass::LastEngineFolder(), tried);
    // The recorded reason gives the cause, here that a path component is a file.
    EXPECT_NE(ZipClass::LastFailureReason().find("is not a folder"), std::string::npos)
        << ZipClass::LastFailureReason();
  }
  // EnginePath keeps the last path tried even though Init failed.
  EXPECT_EQ(zip.EnginePath, dir.path() + "/file/tmp/quvchecksum-" + std::to_string(::geteuid()) +
                                "/QUVSoftware/quvsumr260.quv");
  ::setenv("HOME", kHomeAtStart.c_str(), 1);
}

TEST_F(DeploymentTest, UnreadableCopyGivesError5001) {
  ZipClass first;
  // The first Init deploys the copy, so the second one has an existing file to read and compare.
  first.Init(kNotForced);
  first.Deinit();
  SystemCalls failingRead = quv::deployment::RealSystemCalls();
  failingRead.read = [](int, void*, size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  ScopedSystemCalls seam(failingRead);
  ZipClass zip;
  try {
    zip.Init(kNotForced);
    FAIL() << "Init did not fail";
  } catch (const ComponentError& error) {
    // A read failure while checking the copy raises error 5001 rather than showing a message box.
    EXPECT_EQ(error.number(), 5001);
    EXPECT_EQ(error.description(),
              "Unexpected error , please contact the developer support@quvsoftware.example");
  }
  EXPECT_EQ(zip.EngineLoaded, kFalse);
}

// A copy that cannot be written leaves no temporary file and no half-written copy behind,
// the load fails with its message, and the next Init recovers.
TEST_F(DeploymentTest, FailedWritesLeaveNothingHalfDoneAndTheNextInitRecovers) {
  struct Case {
    const char* what;
    SystemCalls calls;
  };
  std::vector<Case> cases;
  // Each case starts from the real calls with one entry changed.
  auto with = [](std::function<void(SystemCalls&)> change) {
    SystemCalls calls = quv::deployment::RealSystemCalls();
    change(calls);
    return calls;
  };
  cases.push_back({"no space left", with([](SystemCalls& c) {
                     c.write = [](int, const void*, size_t) -> ssize_t {
                       errno = ENOSPC;
                       return -1;
                     };
                   })});
  // The static counter runs across calls, cases and both rounds. Odd calls write half the bytes
  // and even calls fail with ENOSPC, so a short write is always followed by a failure.
  cases.push_back({"a short write, then no space", with([](SystemCalls& c) {
                     c.write = [](int fd, const void* data, size_t count) -> ssize_t {
                       static int calls = 0;
                       if (++calls % 2 == 0) {
                         errno = ENOSPC;
                         return -1;
                       }
                       return ::write(fd, data, count / 2);
                     };
                   })});
  cases.push_back({"a failing flush", with([](SystemCalls& c) {
                     c.fsync = [](int) {
                       errno = EIO;
                       return -1;
                     };
                   })});
  cases.push_back({"a failing rename", with([](SystemCalls& c) {
                     c.renameat = [](int, const char*, int, const char*) {
                       errno = EXDEV;
                       return -1;
                     };
                   })});
  // Each failure is tried both into an empty folder and over a damaged copy.
  for (const bool damagedCopyPresent : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (damagedCopyPresent ? ", over a damaged copy" : ""));
      // Each case starts with no engine folder.
      std::filesystem::remove_all(EngineFolder());
      if (damagedCopyPresent) {
        ::mkdir(EngineFolder().c_str(), 0700);
        WriteFile(EngineCopy(), "damaged");
      }
      // The list is cleared so that each case is checked for exactly one message.
      messages.clear();
      {
        ScopedSystemCalls seam(c.calls);
        ZipClass zip;
        zip.Init(kNotForced);
        EXPECT_EQ(zip.EngineLoaded, kFalse);
        EXPECT_EQ(messages, std::vector<std::string>{"error loading the dll"});
        // Neither a temporary file nor a wrong copy is left to be loaded later.
        EXPECT_TRUE(FolderEntries().empty());
      }
      // Without the seam, a fresh Init must deploy and load normally.
      ZipClass zip;
      zip.Init(kNotForced);
      EXPECT_EQ(zip.EngineLoaded, kTrue);
      EXPECT_EQ(Crc32OfAbc(zip), "352441c2");
      zip.Deinit();
    }
  }
}

TEST_F(DeploymentTest, InterruptedCallsAreRetried) {
  SystemCalls interrupted = quv::deployment::RealSystemCalls();
  // Both counters start at true and flip on every call, so the first call fails with EINTR, the
  // second goes through, and so on alternately. The image arrives whole only if each interrupted
  // call is repeated.
  interrupted.write = [](int fd, const void* data, size_t count) -> ssize_t {
    static bool interruptNext = true;
    interruptNext = !interruptNext;
    if (!interruptNext) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, data, count);
  };
  interrupted.open = [](const char* path, int flags, mode_t mode) {
    static bool interruptNext = true;
    interruptNext = !interruptNext;
    if (!interruptNext) {
      errno = EINTR;
      return -1;
    }
    return ::open(path, flags, mode);
  };
  ScopedSystemCalls seam(interrupted);
  ZipClass zip;
  zip.Init(kNotForced);
  EXPECT_EQ(zip.EngineLoaded, kTrue);
  EXPECT_TRUE(ReadAll(EngineCopy()) == EngineImage());
  zip.Deinit();
}

// The copy disappears after its checks, just before the loader opens it (another process of
// the user deleting it): the checked descriptor still holds it, so that is what is loaded,
// and the next Init writes the copy again.
TEST_F(DeploymentTest, CopyThatVanishesBeforeTheLoad) {
  SystemCalls vanishing = quv::deployment::RealSystemCalls();
  // The copy is deleted by name just before loading. The load still succeeds, so the path dlopen
  // gets must reach the file through the held descriptor and not through its name.
  vanishing.dlopen = [](const char* path, int flags) {
    ::unlink(EngineCopyPath().c_str());
    return quv::deployment::RealSystemCalls().dlopen(path, flags);
  };
  // This is set before Init, because the replacement reads the path from this static.
  EngineCopyPath() = EngineCopy();
  {
    ScopedSystemCalls seam(vanishing);
    ZipClass zip;
    zip.Init(kNotForced);
    EXPECT_EQ(zip.EngineLoaded, kTrue);
    EXPECT_EQ(Crc32OfAbc(zip), "352441c2");
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(std::filesystem::exists(EngineCopy()));
    zip.Deinit();
  }
  ZipClass zip;
  // With the copy gone, this Init has to write it again.
  zip.Init(kNotForced);
  EXPECT_EQ(zip.EngineLoaded, kTrue);
  EXPECT_TRUE(ReadAll(EngineCopy()) == EngineImage());
  zip.Deinit();
}

// Whatever was planted, the loader only ever opens the component's own image.
TEST_F(DeploymentTest, PlantedCopyIsNeverLoaded) {
  // This is static so that the capture-free replacement can record the bytes of whatever it is
  // asked to load.
  static std::string loadedBytes;
  SystemCalls watching = quv::deployment::RealSystemCalls();
  watching.dlopen = [](const char* path, int flags) {
    loadedBytes = ReadAll(path);
    return quv::deployment::RealSystemCalls().dlopen(path, flags);
  };
  ::mkdir(EngineFolder().c_str(), 0700);
  // A valid library file that is not the engine, planted where the copy goes.
  WriteFile(EngineCopy(), ReadAll("/bin/true"));  // a valid ELF file of someone else's
  ScopedSystemCalls seam(watching);
  ZipClass zip;
  zip.Init(kNotForced);
  // The bytes handed to the loader are the component's image, so the planted file was replaced
  // before loading.
  EXPECT_TRUE(loadedBytes == EngineImage());
  EXPECT_EQ(zip.EngineLoaded, kTrue);
  zip.Deinit();
}

TEST_F(DeploymentTest, TemporaryFolderFollowsTheXdgRules) {
  struct Case {
    const char* runtime;
    const char* cache;
    const char* home;
    const char* tmpdir;
    std::vector<std::string> expected;
  };
  const std::string uid = std::to_string(::geteuid());
  // This is the expected home folder when HOME is unset.
  const std::string passwdHome = ::getpwuid(::geteuid())->pw_dir;
  // clang-format off
  const Case cases[] = {
      {"/run/user/7",  "/c",    "/h",  "/t",     {"/run/user/7/", "/c/", "/h/.cache/", "/t/quvchecksum-" + uid + "/"}},
      {"/run/user/7/", nullptr, "/h",  nullptr,  {"/run/user/7/", "/h/.cache/", "/tmp/quvchecksum-" + uid + "/"}},
      {"relative",     "/c",    "/h",  "rel",    {"/c/", "/h/.cache/", "/tmp/quvchecksum-" + uid + "/"}},  // relative values are ignored
      {"",             "",      "/h/", "/t/",    {"/h/.cache/", "/t/quvchecksum-" + uid + "/"}},
      // Without HOME, the home folder comes from the password database.
      {nullptr,        nullptr, nullptr, nullptr, {passwdHome + "/.cache/", "/tmp/quvchecksum-" + uid + "/"}},
  };
  // clang-format on
  auto set = [](const char* name, const char* value) {
    // A null value in a case means the variable is unset.
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.front());
    set("XDG_RUNTIME_DIR", c.runtime);
    set("XDG_CACHE_HOME", c.cache);
    set("HOME", c.home);
    set("TMPDIR", c.tmpdir);
    EXPECT_EQ(quv::deployment::PrivateFolderCandidates(), c.expected);
    // The temporary path the component reports is always the first candidate.
    EXPECT_EQ(ZipClass().GetTempPathString(), c.expected.front());
  }
  ::setenv("HOME", kHomeAtStart.c_str(), 1);
}

TEST_F(DeploymentTest, CreateNewDirectoryCreatesEveryMissingFolder) {
  ZipClass zip;
  EXPECT_EQ(zip.CreateNewDirectory(dir.path() + "/x/y/z"), kTrue);
  // A trailing slash and an existing folder are both accepted.
  EXPECT_EQ(zip.CreateNewDirectory(dir.path() + "/x/y/z/"), kTrue);  // exists already
  EXPECT_EQ(StatOf(dir.path() + "/x/y").st_mode & 07777, 0700u);
  WriteFile(dir.path() + "/plain", "");
  // Creation below a plain file fails, and so does an empty path.
  EXPECT_EQ(zip.CreateNewDirectory(dir.path() + "/plain/sub/"), kFalse);
  EXPECT_EQ(zip.CreateNewDirectory(""), kFalse);
}

TEST_F(DeploymentTest, ExtractResWritesTheImageAndIgnoresFailures) {
  ZipClass zip;
  const std::string out = dir.path() + "/image";
  zip.ExtractRes(out, 1);
  EXPECT_TRUE(ReadAll(out) == EngineImage());
  // Three values must agree: the resource's Adler-32, the one computed over the image, and the one
  // read back from the written file.
  EXPECT_EQ(zip.ExtractResAdler32(1),
            ZipClass::Adler32(std::span(reinterpret_cast<const std::uint8_t*>(EngineImage().data()),
                                        EngineImage().size())));
  EXPECT_EQ(zip.Adler32file(out), zip.ExtractResAdler32(1));
  // No such resource, no such folder: nothing happens, nothing is raised.
  EXPECT_EQ(zip.ExtractResAdler32(2), 0);
  zip.ExtractRes(dir.path() + "/other", 2);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/other"));
  // A missing parent folder makes the extraction silently do nothing.
  zip.ExtractRes(dir.path() + "/missing/folder/image", 1);
  // Summing a missing file throws rather than returning a value.
  EXPECT_THROW(zip.Adler32file(dir.path() + "/missing"), std::exception);
}

}  // namespace
}  // namespace quvtest
