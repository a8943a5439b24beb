// When the About module is not used: no display, a display that cannot be opened, a missing
// module, a module of another version. About then shows nothing and returns (a missing module
// is told in one message naming its package), and the message box becomes the standard-error
// line. None of these needs an X server.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "quvchecksum/MessageBox.h"
#include "quvchecksum/QUVChecksum.h"

namespace quvtest {
namespace {

bool ModuleLoaded(const char* path) {
  void* handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

constexpr char kNotInstalled[] =
    "quvchecksum: The About screens are not installed: install the package quvchecksum-about\n";

// About returns, having written `about` on standard error (through the message box), and a
// message box writes exactly the fallback line.
void ExpectFallback(const char* why, const std::string& about = "") {
  SCOPED_TRACE(why);
  quv::SetMessageBoxHandler({});
  quv::QUVChecksum control;
  ::testing::internal::CaptureStderr();
  control.About();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), about);
  ::testing::internal::CaptureStderr();
  quv::ShowMessageBox("The engine could not be loaded");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quvchecksum: The engine could not be loaded\n");
}

TEST(AboutModuleLoading, WithoutADisplayTheModuleIsNeverLoaded) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QUVCHECKSUM_ABOUT_MODULE");
  ExpectFallback("no display");
  EXPECT_FALSE(ModuleLoaded(QUV_ABOUT_MODULE_PATH));
}

TEST(AboutModuleLoading, ADisplayThatCannotBeOpenedFallsBackAfterLoading) {
  // No X server listens there; GTK's own check fails inside the module.
  setenv("DISPLAY", ":4719", 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QUVCHECKSUM_ABOUT_MODULE");
  setenv("NO_AT_BRIDGE", "1", 1);
  ExpectFallback("display cannot be opened");
  EXPECT_TRUE(ModuleLoaded(QUV_ABOUT_MODULE_PATH));  // found next to the library
}

TEST(AboutModuleLoading, AMissingModuleIsToldWithItsPackageWithOrWithoutADisplay) {
  // A file that is not there, and a folder that is not there; with a display (that no X
  // server serves) and without one. A host's own message box gets the same text.
  unsetenv("WAYLAND_DISPLAY");
  for (const char* path : {"/nonexistent/quvchecksum-about.so", "/proc/self/exe/about.so"}) {
    for (const char* display : {":4719", ""}) {
      SCOPED_TRACE(std::string(path) + " DISPLAY=" + display);
      setenv("DISPLAY", display, 1);
      setenv("QUVCHECKSUM_ABOUT_MODULE", path, 1);
      ExpectFallback("missing module", kNotInstalled);
      EXPECT_FALSE(ModuleLoaded(path));
    }
  }
  std::string shown;
  quv::SetMessageBoxHandler([&shown](const std::string& text) { shown += text + "\n"; });
  quv::QUVChecksum().About();
  quv::SetMessageBoxHandler({});
  EXPECT_EQ("quvchecksum: " + shown, kNotInstalled);
}

TEST(AboutModuleLoading, AModuleOfAnotherVersionIsNeverCalled) {
  // Its entries abort the process if called.
  setenv("DISPLAY", ":4719", 1);
  setenv("QUVCHECKSUM_ABOUT_MODULE", QUV_ABOUT_FAKE_MODULE_PATH, 1);
  ExpectFallback("module of another version");
  EXPECT_TRUE(ModuleLoaded(QUV_ABOUT_FAKE_MODULE_PATH));
}

}  // namespace
}  // namespace quvtest
