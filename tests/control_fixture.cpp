/*
 * Records control events as text and drives the control's timer for the tests. EventRecorder logs
 * each event as one line in events and then calls the matching hook, if one is set. ControlTest
 * gives each test its own GLib main context, pushed as this thread's default before the control is
 * built and advised to the recorder, and popped only after the control is destroyed. Tick and
 * TickUntilIdle iterate only that context, and FileMethodDigests runs the chosen file methods.
 */
#include "control_fixture.h"

#include <stdexcept>

namespace quvtest {

// The line is logged before the hook runs, so a hook that reads events already finds this one.
void EventRecorder::Finished(std::string& CheckSumString) {
  events.push_back("Finished " + CheckSumString);
  if (onFinished) onFinished(CheckSumString);
}

void EventRecorder::Progress(std::int32_t& Value) {
  events.push_back("Progress " + std::to_string(Value));
  if (onProgress) onProgress(Value);
}

void EventRecorder::ErrorCode(std::int32_t& ErrorNumber, std::string& ErrorDescription) {
  events.push_back("ErrorCode " + std::to_string(ErrorNumber) + " " + ErrorDescription);
  if (onErrorCode) onErrorCode(ErrorNumber, ErrorDescription);
}

void ControlTest::SetUp() {
  DeploymentTest::SetUp();
  // The About screens must never open in these tests.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  context = g_main_context_new();
  g_main_context_push_thread_default(context);
  control = std::make_unique<quv::QUVChecksum>();
  control->Advise(recorder);
}

void ControlTest::TearDown() {
  control.reset();
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  DeploymentTest::TearDown();
}

void ControlTest::Tick() {
  const std::uint64_t before = quv::PollTimer::TicksDelivered();
  bool timedOut = false;
  // A blocking iteration would wait forever if the timer never fired, so a 5-second guard source
  // sets timedOut and wakes the loop.
  GSource* guard = g_timeout_source_new(5000);
  g_source_set_callback(
      guard,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut, nullptr);
  g_source_attach(guard, context);
  // Waits for the global count to rise by at least one above the value read on entry.
  while (quv::PollTimer::TicksDelivered() == before && !timedOut) {
    g_main_context_iteration(context, TRUE);
  }
  // The guard is destroyed whether or not it fired, so it cannot set the flag after this frame is
  // gone.
  g_source_destroy(guard);
  g_source_unref(guard);
  ASSERT_FALSE(timedOut) << "Timer1 did not tick";
}

void ControlTest::TickUntilIdle(int limit) {
  // Stops early once the control is gone or its timer is disabled; if the timer is still enabled
  // after limit ticks, the test fails.
  for (int i = 0; i < limit && control && TimerEnabled(); ++i) Tick();
  ASSERT_FALSE(control && TimerEnabled()) << "the job's end was not reported";
}

std::array<std::string, 7> ControlTest::FileMethodDigests(const std::string& path,
                                                         std::uint32_t asked) {
  namespace algorithms = quv::algorithms;
  // Each array slot belongs to one algorithm bit, and slots whose bit was not asked for stay
  // empty.
  const auto wanted = [asked](std::uint32_t bit) { return (asked & bit) != 0; };
  std::array<std::string, 7> digests;
  if (wanted(algorithms::kAdler32)) digests[0] = control->Adler32file(path);
  if (wanted(algorithms::kCrc32)) digests[1] = control->CRC32File(path);
  if (wanted(algorithms::kSha256)) digests[2] = control->SHA256File(path);
  if (wanted(algorithms::kSha1)) digests[3] = control->SHA1File(path);
  if (wanted(algorithms::kMd5)) digests[4] = control->MD5File(path);
  if (wanted(algorithms::kMd5_32)) digests[5] = control->MD5_32file(path);
  if (wanted(algorithms::kQuv32)) digests[6] = control->QUV32file(path);
  return digests;
}

}  // namespace quvtest
