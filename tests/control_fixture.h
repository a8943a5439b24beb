#pragma once
// A control on a private GLib main context that the test steps tick by tick, with the real
// engine deployed under the test's own XDG_RUNTIME_DIR and its events recorded in order.

#include <glib.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control_state.h"
#include "deployment_fixture.h"
#include "quvchecksum/QUVChecksum.h"

namespace quvtest {

// Records every event as one line: "Progress 0", "ErrorCode 3 The input file is empty ",
// "Finished 352441c2"; optional hooks run inside the handlers.
class EventRecorder : public quv::QUVChecksumEvents {
 public:
  void Finished(std::string& CheckSumString) override;
  void Progress(std::int32_t& Value) override;
  void ErrorCode(std::int32_t& ErrorNumber, std::string& ErrorDescription) override;

  std::vector<std::string> events;
  std::function<void(std::string&)> onFinished;
  std::function<void(std::int32_t&)> onProgress;
  std::function<void(std::int32_t&, std::string&)> onErrorCode;
};

class ControlTest : public DeploymentTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the main context until some Timer1 has ticked once more; fails after 5 s.
  void Tick();
  // Ticks until the control's timer is disabled (the job's end has been reported).
  void TickUntilIdle(int limit = 200);
  bool TimerEnabled() { return State().Timer1.IsEnabled(); }
  std::int32_t LastProgress() { return State().LastProgress; }
  // The digests of every algorithm in `asked` (quv::algorithms bits) for the file at `path`,
  // by the file methods, in the places a batch's results give them.
  std::array<std::string, 7> FileMethodDigests(const std::string& path, std::uint32_t asked);
  quv::QUVChecksum::State& State() { return quv::ControlAccess::Of(*control); }

  GMainContext* context = nullptr;
  std::unique_ptr<quv::QUVChecksum> control;
  EventRecorder recorder;
};

}  // namespace quvtest
