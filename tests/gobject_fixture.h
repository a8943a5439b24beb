#pragma once
// The GObject class on a private main context that the test runs: the engine deployed
// under the test's own XDG_RUNTIME_DIR, the object's signals recorded in order as lines
// ("Progress 0", "ErrorCode 9 User abort", "Finished 352441c2") and async calls awaited.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "quvchecksum/quv-checksum.h"
#include "test_files.h"

namespace quvtest {

// Connects to the three signals of a job; `onEvent` runs inside the handler after the line
// is recorded (it may drop the object's last reference).
struct SignalRecorder {
  void Connect(QUVChecksum* object);
  std::vector<std::string> events;
  std::function<void(const std::string& line)> onEvent;
};

class GObjectTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the private context until `done` holds; fails after `limit`.
  void RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Runs the private context for `span`: an object that still ticked would raise signals.
  void RunFor(std::chrono::milliseconds span);
  // Runs the context until an async call started with AsyncCallback/&result has called back.
  GAsyncResult* Await(GAsyncResult*& result);
  static void AsyncCallback(GObject*, GAsyncResult* result, gpointer slot);

  TempDir dir;
  std::string runtime;
  GMainContext* context = nullptr;
  QUVChecksum* object = nullptr;  // made in SetUp on the private context, recorded
  SignalRecorder recorder;
};

// GError as a test wants to see it: "domain code message", or "none".
std::string Describe(const GError* error);

}  // namespace quvtest
