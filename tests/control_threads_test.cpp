// Controls on different threads, each with its own main context: a handler on one thread
// may wait for a control on another, and no thread's tick waits for another thread's call.
// Every wait has a watchdog, so a control that blocks fails the test instead of hanging it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "control_fixture.h"

namespace quvtest {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

constexpr auto kWatchdog = 10s;
const std::string kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";
const std::string kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
const std::string kError8 = "ErrorCode 8 Already executing , wait for the end or call cancel";

std::mutex& HandOverLock() {
  static std::mutex lock;
  return lock;
}

// A control that lives on a thread of its own, which runs the control's main context. Work
// handed to it runs on that thread, between the control's ticks.
class ControlThread {
 public:
  ControlThread() : thread_([this] { Main(); }) {}
  ControlThread(const ControlThread&) = delete;
  ControlThread& operator=(const ControlThread&) = delete;
  // Runs `work(control, recorder)` on the thread; the future holds what it returns.
  template <class Work>
  auto Post(Work work) {
    using Result =
        decltype(work(std::declval<quv::QUVChecksum&>(), std::declval<EventRecorder&>()));
    // GLib's own locking hands the task and its source over; holding this lock from their
    // allocation until the source is attached shows the thread sanitizer that they are
    // handed over (GLib is not instrumented, so its locks are invisible to the sanitizer).
    std::lock_guard handOver(HandOverLock());
    auto* task =
        new std::packaged_task<Result()>([this, work] { return work(*control_, recorder_); });
    std::future<Result> future = task->get_future();
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          { std::lock_guard received(HandOverLock()); }
          (*static_cast<std::packaged_task<Result()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::packaged_task<Result()>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
    return future;
  }

  ~ControlThread() {
    Post([this](quv::QUVChecksum&, EventRecorder&) {
      g_main_loop_quit(loop_);
      return 0;
    });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

 private:
  void Main() {
    g_main_context_push_thread_default(context_);
    control_ = std::make_unique<quv::QUVChecksum>();
    control_->Advise(recorder_);
    g_main_loop_run(loop_);
    control_.reset();
    g_main_context_pop_thread_default(context_);
  }

  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  std::unique_ptr<quv::QUVChecksum> control_;  // made, used and destroyed on the thread
  EventRecorder recorder_;
  std::thread thread_;
};

// What `future` holds, or "blocked" when it is not ready in time.
template <class T>
T Await(std::future<T>& future, T blocked) {
  return future.wait_for(kWatchdog) == std::future_status::ready ? future.get() : blocked;
}

// No lock of the controls is held while an event is raised: a handler here that waits for a
// file method of a control on another thread gets its answer.
TEST_F(ControlTest, AHandlerMayWaitForAControlOnAnotherThread) {
  const std::string file = dir.Write("abc", "abc");
  ControlThread other;
  struct Case {
    const char* what;
    std::function<void()> call;
    Events events;
  };
  const Case cases[] = {
      {"ErrorCode 3 of a file method",
       [&] { control->MD5File(""); },
       {"ErrorCode 3 The input file is empty "}},
      {"Progress 0 of NewCheckSumFile, before its job starts",
       [&] { control->NewCheckSumFile("md5", file); },
       {"Progress 0"}},
      {"ErrorCode 7 of NewCheckSumFile",
       [&] { control->NewCheckSumFile("bogus", file); },
       {"Progress 0", "ErrorCode 7 Invalid checksum selection", "Finished "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder.events.clear();
    std::string answer = "not asked";
    auto askOther = [&] {
      if (answer != "not asked") return;
      auto reply =
          other.Post([file](quv::QUVChecksum& q, EventRecorder&) { return q.MD5File(file); });
      answer = Await(reply, std::string("blocked"));
    };
    recorder.onErrorCode = [&](std::int32_t&, std::string&) { askOther(); };
    recorder.onProgress = [&](std::int32_t&) { askOther(); };
    c.call();
    EXPECT_EQ(answer, kAbcMd5);
    EXPECT_EQ(recorder.events, c.events);
    recorder.onErrorCode = nullptr;
    recorder.onProgress = nullptr;
    TickUntilIdle();  // the job of the second case
  }
}

// While a handler here waits, the other thread's tick reports its job's end and finishes
// with it; afterwards the job is no one's and this control may run its file method.
TEST_F(ControlTest, AnotherThreadsTickIsNotHeldUpByAHandlerHere) {
  const std::string file = dir.Write("abc", "abc");
  HeldFifo fifo(dir.File("fifo"));
  ControlThread other;
  auto started = other.Post([&fifo](quv::QUVChecksum& q, EventRecorder&) {
    q.NewCheckSumFile("md5", fifo.path());
    return quv::ControlAccess::Of(q).Timer1.IsEnabled();
  });
  ASSERT_TRUE(Await(started, false));

  std::string otherReport = "not asked";
  recorder.onErrorCode = [&](std::int32_t&, std::string&) {
    fifo.Close();  // the other control's job ends now
    // Asked of the other thread: runs once its tick has returned, timer and all.
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    do {
      auto report = other.Post([](quv::QUVChecksum& q, EventRecorder& events) {
        return quv::ControlAccess::Of(q).Timer1.IsEnabled() ? std::string("polling")
                                                            : events.events.back();
      });
      otherReport = Await(report, std::string("blocked"));
      if (otherReport != "polling") break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
  };
  EXPECT_EQ(control->MD5File(file), "");  // the other control's job
  EXPECT_EQ(recorder.events, Events{kError8});
  EXPECT_EQ(otherReport, "Finished " + kEmptyMd5);
  EXPECT_EQ(control->MD5File(file), kAbcMd5);
}

// A file method on another thread that waits for its input (a FIFO whose writer is slow)
// makes a start here busy at once, refused alone as while a job runs: the start never waits
// in the engine for that run, which would deadlock a host whose writer is the thread that
// starts.
TEST_F(ControlTest, AStartIsRefusedNotHeldWhileAnotherThreadsFileMethodWaits) {
  const std::string file = dir.Write("abc", "abc");
  HeldFifo fifo(dir.File("fifo"));
  ControlThread other;
  fifo.Write("abc");
  auto answer = other.Post(
      [&fifo](quv::QUVChecksum& q, EventRecorder&) { return q.MD5File(fifo.path()); });
  fifo.WaitUntilDrained();  // the file method is in the engine, waiting for more

  // Should the start wait after all, the watchdog ends the file method's input.
  std::promise<void> started;
  std::thread watchdog([&fifo, done = started.get_future()] {
    if (done.wait_for(kWatchdog) != std::future_status::ready) fifo.Close();
  });
  const auto before = std::chrono::steady_clock::now();
  control->NewCheckSumFile("md5", file);
  const auto waited = std::chrono::steady_clock::now() - before;
  started.set_value();
  watchdog.join();
  EXPECT_EQ(recorder.events, Events{kError8});
  EXPECT_FALSE(TimerEnabled());
  EXPECT_LT(waited, kWatchdog / 2);

  fifo.Close();
  EXPECT_EQ(Await(answer, std::string("blocked")), kAbcMd5);
  recorder.events.clear();
  control->NewCheckSumFile("md5", file);  // free again
  TickUntilIdle();
  EXPECT_EQ(recorder.events.back(), "Finished " + kAbcMd5);
}

// A job or a file method that begins while the handlers of a start's Progress 0 run is met by
// the start's second look, under the start lock: refused after its Progress 0, with ErrorCode
// 8 and an empty Finished, and nothing of it reaches the engine.
TEST_F(ControlTest, AJobOrAFileMethodBegunDuringProgress0RefusesTheStartAfterIt) {
  const std::string file = dir.Write("abc", "abc");
  const std::string theirs = dir.Write("theirs", "");
  HeldFifo fifo(dir.File("fifo"));
  ControlThread other;
  quv::QUVChecksum neighbour;  // a second control on this thread
  EventRecorder neighbourEvents;
  neighbour.Advise(neighbourEvents);
  std::future<std::string> fileAnswer;
  struct Case {
    const char* what;
    std::function<void()> begin;  // run by the handler of Progress 0
    std::function<void()> end;    // lets what began end, and looks at its result
  };
  const Case cases[] = {
      {"the job of another control on this thread",
       [&] { neighbour.NewCheckSumFile("md5", theirs); },
       [&] {
         auto& timer = quv::ControlAccess::Of(neighbour).Timer1;
         for (int ticks = 0; timer.IsEnabled() && ticks < 200; ++ticks) Tick();
         EXPECT_EQ(neighbourEvents.events,
                   (Events{"Progress 0", "Progress 100", "Finished " + kEmptyMd5}));
       }},
      {"a file method on another thread, whose FIFO's writer is slow",
       [&] {
         fifo.Write("abc");
         fileAnswer = other.Post(
             [&fifo](quv::QUVChecksum& q, EventRecorder&) { return q.MD5File(fifo.path()); });
         fifo.WaitUntilDrained();  // the file method is in the engine, waiting for more
       },
       [&] {
         fifo.Close();
         EXPECT_EQ(Await(fileAnswer, std::string("blocked")), kAbcMd5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder.events.clear();
    bool begun = false;
    recorder.onProgress = [&](std::int32_t& value) {
      if (value != 0 || begun) return;
      begun = true;
      c.begin();
    };
    // Should the start wait in the engine for the file method, the watchdog ends its input.
    std::promise<void> started;
    std::thread watchdog([&fifo, done = started.get_future()] {
      if (done.wait_for(kWatchdog) != std::future_status::ready) fifo.Close();
    });
    control->NewCheckSumFile("md5", file);
    started.set_value();
    watchdog.join();
    recorder.onProgress = nullptr;
    EXPECT_TRUE(begun);
    EXPECT_EQ(recorder.events, (Events{"Progress 0", kError8, "Finished "}));
    EXPECT_FALSE(TimerEnabled());
    c.end();
  }
  recorder.events.clear();
  control->NewCheckSumFile("md5", file);  // free again
  TickUntilIdle();
  EXPECT_EQ(recorder.events, (Events{"Progress 0", "Progress 100", "Finished " + kAbcMd5}));
}

// The owner runs on another thread and does not tick (its thread is held up) after its job
// has ended in the engine: a file method here runs, only a start here is refused, and the
// owner still reports its own checksum when its thread goes on.
TEST_F(ControlTest, WhileAnOwnerOnAnotherThreadHasNotTickedOnlyStartsAreRefused) {
  const std::string file = dir.Write("abc", "abc");
  const std::string theirs = dir.Write("theirs", "");
  ControlThread other;
  std::promise<void> goOn;
  std::shared_future<void> goOnSignal = goOn.get_future().share();
  // The start and the hold of the other thread (and with it of the owner's ticks) in one
  // task, so that no tick comes between them.
  std::promise<bool> startedPromise;
  std::future<bool> started = startedPromise.get_future();
  auto held = other.Post([&theirs, &startedPromise, goOnSignal](quv::QUVChecksum& q,
                                                               EventRecorder&) {
    q.NewCheckSumFile("md5", theirs);
    startedPromise.set_value(quv::ControlAccess::Of(q).Timer1.IsEnabled());
    return goOnSignal.wait_for(kWatchdog) == std::future_status::ready;
  });
  ASSERT_TRUE(Await(started, false));
  State().Zip().Init(quv::deployment::kFalse);  // this control's bridge, to ask the engine
  while (State().Zip().CallWindowLONG("getstatus", 0, 0, 0) == 1) std::this_thread::sleep_for(1ms);

  EXPECT_EQ(control->MD5File(file), kAbcMd5);
  control->NewCheckSumFile("md5", file);
  EXPECT_EQ(recorder.events, (Events{kError8}));
  goOn.set_value();
  EXPECT_TRUE(Await(held, false));

  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  std::string otherReport = "polling";
  while (otherReport == "polling" && std::chrono::steady_clock::now() < deadline) {
    auto report = other.Post([](quv::QUVChecksum& q, EventRecorder& events) {
      return quv::ControlAccess::Of(q).Timer1.IsEnabled() ? std::string("polling")
                                                          : events.events.back();
    });
    otherReport = Await(report, std::string("blocked"));
    if (otherReport == "polling") std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(otherReport, "Finished " + kEmptyMd5);
}

}  // namespace
}  // namespace quvtest
