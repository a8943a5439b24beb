// Many jobs, many controls, several threads: nothing crashes, no result is wrong, and no
// descriptor or thread is left behind.

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "control_fixture.h"
#include "engine_loader.h"

namespace quvtest {
namespace {

std::size_t Count(const char* folder) {
  std::size_t count = 0;
  if (DIR* entries = ::opendir(folder)) {
    while (::readdir(entries) != nullptr) ++count;
    ::closedir(entries);
  }
  return count;
}

struct Resources {
  std::size_t descriptors = Count("/proc/self/fd");
  std::size_t threads = Count("/proc/self/task");
};

// Threads left behind. The thread sanitizer starts a thread of its own at some point of the
// run, so there only the descriptors are counted.
void ExpectNothingLeft(const Resources& before) {
  Resources after;
#if !defined(__SANITIZE_THREAD__)
  // A job's worker that has reported its end may still be on its way out of its thread (a
  // while longer under the address sanitizer): a thread left behind would stay.
  for (int wait = 0; wait < 500 && after.threads != before.threads; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = Resources{};
  }
  EXPECT_EQ(after.threads, before.threads);
#endif
  EXPECT_EQ(after.descriptors, before.descriptors);
}

TEST(Stress, AThousandJobsWithRandomPauseResumeAndCancel) {
  TempDir dir;
  const Engine engine = Engine::FreshCopy();
  const std::size_t sizes[] = {0, 1, 4097, 100000, 2 << 20};
  std::vector<std::string> paths, sums;
  for (std::size_t size : sizes) {
    const std::string data = RandomBytes(size, size);
    paths.push_back(dir.Write("file" + std::to_string(size), data));
    sums.push_back(engine.StringSum("sha1string", data));
  }
  const Resources before;
  std::mt19937 random(1000);
  int completed = 0, cancelled = 0;
  for (int job = 0; job < 1000; ++job) {
    const std::size_t which = random() % paths.size();
    ASSERT_EQ(engine.Call("newexecute", paths[which].c_str(), const_cast<char*>(""), 4), 0);
    const auto action = random() % 10;
    bool cancelSent = false;
    if (action < 3) {
      engine.Call("pause");
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
      engine.Call("resume");
    } else if (action < 5) {
      engine.Call("cancel");
      cancelSent = true;
    }
    while (engine.Call("getstatus") == 1) std::this_thread::yield();
    const std::int32_t result = engine.Call("getreturnvalue");
    if (result == 0) {
      ResultBuffer sum;
      engine.Call("getsum", sum.bytes);
      ASSERT_EQ(sum.Text(), sums[which]) << "job " << job;
      ++completed;
    } else {
      ASSERT_EQ(result, 2) << "job " << job;
      ASSERT_TRUE(cancelSent) << "job " << job;
      ++cancelled;
    }
  }
  EXPECT_GT(completed, 0);
  EXPECT_GT(cancelled, 0);
  ExpectNothingLeft(before);
}

TEST_F(ControlTest, TwoHundredControlsDestroyedMidJob) {
  const std::string big = dir.Write("big", RandomBytes(32 << 20, 7));
  control.reset();
  const Resources before;
  for (int i = 0; i < 200; ++i) {
    auto doomed = std::make_unique<quv::QUVChecksum>();
    doomed->NewCheckSumFile(i % 2 == 0 ? "sha-256" : "md5", big);
    doomed.reset();
  }
  ExpectNothingLeft(before);
  control = std::make_unique<quv::QUVChecksum>();
  control->Advise(recorder);
  EXPECT_EQ(control->MD5String("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
}

// Each thread has its own control and main context; all share the engine's one job. Every
// job a control reports as finished carries the checksum of that control's own file.
TEST_F(DeploymentTest, ControlsOnSeveralThreadsRaceForTheOneJob) {
  struct Racer {
    std::string path, expected;
    int finished = 0, refused = 0;
    bool wrong = false;
  };
  Racer racers[3];
  for (int i = 0; i < 3; ++i) {
    const std::string data = RandomBytes(50000 + i, 10 + i);
    racers[i].path = dir.Write("racer" + std::to_string(i), data);
    racers[i].expected =
        quv::QUVChecksum().SHA1String(data, static_cast<std::int32_t>(data.size()));
  }
  std::atomic<bool> stringsWrong{false};
  auto run = [&](Racer& racer) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    {
      struct Sink : quv::QUVChecksumEvents {
        Racer& racer;
        bool ended = false;
        explicit Sink(Racer& r) : racer(r) {}
        void Finished(std::string& sum) override {
          ended = true;
          if (sum.empty()) return;
          ++racer.finished;
          if (sum != racer.expected) racer.wrong = true;
        }
        void ErrorCode(std::int32_t& number, std::string&) override {
          if (number == 8) {
            ++racer.refused;
            ended = true;
          }
        }
      } sink(racer);
      quv::QUVChecksum control;
      control.Advise(sink);
      for (int attempt = 0; attempt < 2000 && racer.finished < 5; ++attempt) {
        sink.ended = false;
        control.NewCheckSumFile("sha-1", racer.path);
        while (!sink.ended) g_main_context_iteration(context, TRUE);
        if (racer.refused > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // String methods go on undisturbed on every thread.
        if (control.MD5String("abc", 3) != "900150983cd24fb0d6963f7d28e17f72") stringsWrong = true;
      }
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  };
  const Resources before;
  std::thread a(run, std::ref(racers[0])), b(run, std::ref(racers[1])), c(run, std::ref(racers[2]));
  a.join();
  b.join();
  c.join();
  for (const Racer& racer : racers) {
    EXPECT_FALSE(racer.wrong);
    EXPECT_EQ(racer.finished, 5);
  }
  EXPECT_FALSE(stringsWrong);
  ExpectNothingLeft(before);
}

}  // namespace
}  // namespace quvtest
