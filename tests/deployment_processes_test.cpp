// Processes of one user deploy at the same moment while others keep hashing with the copy
// they loaded before it was replaced: nothing crashes and every result is right.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "deployment_fixture.h"

namespace quvtest {
namespace {

TEST_F(DeploymentTest, ConcurrentDeploymentsWhileOthersKeepHashing) {
  std::vector<Worker> holders;
  for (int i = 0; i < 3; ++i) holders.push_back(Spawn("hold", "1500"));
  for (Worker& holder : holders) {
    char line[16] = {};
    ASSERT_NE(std::fgets(line, sizeof(line), holder.output), nullptr);
    ASSERT_STREQ(line, "loaded\n");
  }
  // Another release appears on disk under the holders' feet...
  const std::string planted = EngineFolder() + "planted";
  std::ofstream(planted, std::ios::binary) << "another release";
  ASSERT_EQ(::rename(planted.c_str(), EngineCopy().c_str()), 0);
  // ...and several processes replace it at the same moment.
  std::vector<Worker> deployers;
  for (int i = 0; i < 6; ++i) deployers.push_back(Spawn("deploy", "300"));
  for (Worker& deployer : deployers) EXPECT_EQ(ExitStatusOf(deployer), 0);
  for (Worker& holder : holders) EXPECT_EQ(ExitStatusOf(holder), 0);
  EXPECT_TRUE(ReadAll(EngineCopy()) == EngineImage());
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"quvsumr260.quv"});
}

// Eight processes deploy and hash at once while the copy keeps being replaced under them by
// new, whole copies (as other processes of the user deploy it).
TEST_F(DeploymentTest, EightProcessesWhileTheCopyIsReplaced) {
  ::mkdir(EngineFolder().c_str(), 0700);
  const std::string image = EngineImage();
  std::vector<Worker> workers;
  for (int i = 0; i < 8; ++i) workers.push_back(Spawn("deploy", "1000"));
  for (int round = 0; round < 40; ++round) {
    const std::string fresh = EngineFolder() + "fresh";
    std::ofstream(fresh, std::ios::binary) << image;
    ::chmod(fresh.c_str(), 0700);
    ASSERT_EQ(::rename(fresh.c_str(), EngineCopy().c_str()), 0);
    ::usleep(10000);
  }
  for (Worker& worker : workers) EXPECT_EQ(ExitStatusOf(worker), 0);
  EXPECT_TRUE(ReadAll(EngineCopy()) == image);
}

}  // namespace
}  // namespace quvtest
