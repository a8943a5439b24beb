/*
 * Gives each GObject test its own runtime folder and thread-default main context, plus a fresh
 * QUVChecksum whose progress, finished and error-code signals are recorded as text lines. SetUp
 * points XDG_RUNTIME_DIR at a new 0700 folder, clears the cache and display variables, and only
 * then makes the object. TearDown drops the object before draining and popping the context. Async
 * calls end in AsyncCallback, which stores a referenced result, and Await iterates the context
 * until that slot is filled.
 */
#include "gobject_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <thread>

namespace quvtest {

namespace {

// Each handler adds its line before calling onEvent. So a hook that drops the object still finds
// the event recorded.
void OnProgress(QUVChecksum*, gint value, gpointer data) {
  auto* recorder = static_cast<SignalRecorder*>(data);
  recorder->events.push_back("Progress " + std::to_string(value));
  if (recorder->onEvent) recorder->onEvent(recorder->events.back());
}

void OnFinished(QUVChecksum*, const gchar* checksum, gpointer data) {
  auto* recorder = static_cast<SignalRecorder*>(data);
  recorder->events.push_back(std::string("Finished ") + checksum);
  if (recorder->onEvent) recorder->onEvent(recorder->events.back());
}

void OnErrorCode(QUVChecksum*, gint number, const gchar* description, gpointer data) {
  auto* recorder = static_cast<SignalRecorder*>(data);
  recorder->events.push_back("ErrorCode " + std::to_string(number) + " " + description);
  if (recorder->onEvent) recorder->onEvent(recorder->events.back());
}

}  // namespace

// Handlers get `this` as their data, so the recorder must outlive the object or its signals.
void SignalRecorder::Connect(QUVChecksum* object) {
  g_signal_connect(object, "progress", G_CALLBACK(OnProgress), this);
  g_signal_connect(object, "finished", G_CALLBACK(OnFinished), this);
  g_signal_connect(object, "error-code", G_CALLBACK(OnErrorCode), this);
}

void GObjectTest::SetUp() {
  runtime = dir.path() + "/runtime";
  // mkdir fails if the folder already exists, so each test starts with an engine folder that is
  // not there yet.
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  context = g_main_context_new();
  // Pushed before the object is made, so that its timers and async callbacks go to this context.
  g_main_context_push_thread_default(context);
  object = quv_checksum_new();
  recorder.Connect(object);
}

void GObjectTest::TearDown() {
  // Drained after the object is dropped, so that anything it left queued is dispatched on this
  // thread.
  g_clear_object(&object);
  // Whatever the object's timer or an async call left on the context is dispatched or
  // dropped here, on the thread that made them.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

void GObjectTest::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "gave up waiting after " << limit.count() << " ms";
      return;
    }
    // When the context has nothing ready, a 2 ms sleep keeps the loop from spinning while the
    // worker runs.
    if (!g_main_context_iteration(context, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

void GObjectTest::RunFor(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(context, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

// Takes its own reference to the result, because GIO drops its reference after the callback
// returns.
void GObjectTest::AsyncCallback(GObject*, GAsyncResult* result, gpointer slot) {
  *static_cast<GAsyncResult**>(slot) = G_ASYNC_RESULT(g_object_ref(result));
}

GAsyncResult* GObjectTest::Await(GAsyncResult*& result) {
  RunUntil([&] { return result != nullptr; });
  return result;
}

// "none" for no error. Otherwise the domain name, the code and the message, so that assertion
// messages show all three.
std::string Describe(const GError* error) {
  if (error == nullptr) return "none";
  return std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code) +
         " " + error->message;
}

}  // namespace quvtest
