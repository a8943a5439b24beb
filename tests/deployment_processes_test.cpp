// Processes of one user deploy at the same moment while others keep hashing with the copy
// they loaded before it was replaced: nothing crashes and every result is right.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "deployment_fixture.h"

extern char** environ;

namespace quvtest {
namespace {

struct Worker {
  pid_t pid = -1;
  FILE* output = nullptr;
};

Worker Spawn(const char* mode, const char* milliseconds) {
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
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
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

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
