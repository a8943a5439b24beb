#pragma once
// A private runtime folder per test (XDG_RUNTIME_DIR, and every other candidate for the
// private folder in the test's folder too), the message boxes collected instead
// of shown, and counts of the loader's calls.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quvchecksum/MessageBox.h"
#include "system_calls.h"
#include "test_files.h"
#include "zip_class.h"

namespace quvtest {

class DeploymentTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Points XDG_RUNTIME_DIR at `folder` (which need not exist).
  void UseRuntimeFolder(const std::string& folder);
  std::string EngineFolder() const { return runtime_ + "/QUVSoftware/"; }
  std::string EngineCopy() const { return EngineFolder() + "quvsumr260.quv"; }
  const std::string& runtime() const { return runtime_; }

  // The bytes the build produced, which the library carries.
  static std::string EngineImage();
  static std::string ReadAll(const std::string& path);
  static struct stat StatOf(const std::string& path);
  // What the engine answers through the bridge for the CRC-32 of "abc": "352441c2".
  static std::string Crc32OfAbc(quv::deployment::ZipClass& zip);
  // Names in the engine folder, for spotting stray temporary files.
  std::vector<std::string> FolderEntries() const;

  TempDir dir;
  std::vector<std::string> messages;

 private:
  std::string runtime_;
  std::string homeAtStart_;
  quv::MessageBoxHandler previousHandler_;
};

// A process of its own running deploy_worker MODE MILLISECONDS, its standard output readable.
struct Worker {
  pid_t pid = -1;
  FILE* output = nullptr;
};
Worker Spawn(const char* mode, const char* milliseconds);
// Waits for the worker's end: its exit status, or 128 + the signal that ended it.
int ExitStatusOf(Worker& worker);

// The real system calls with counters; individual entries can be replaced.
struct CountingCalls {
  static inline int dlopens = 0;
  static inline int fstats = 0;
  static quv::deployment::SystemCalls Make();
};

}  // namespace quvtest
