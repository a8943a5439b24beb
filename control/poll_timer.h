#pragma once
// Timer1: a repeating 100 ms GLib timeout on the main context that was the thread default
// when the timer was made, so its ticks run on the control's own thread while the host
// runs that context.
//
// Owned by the control; Enable, Disable and the destructor must run on that thread. The
// tick may disable the timer, or enable it again, from inside itself.

#include <atomic>
#include <cstdint>
#include <functional>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace quv {

class PollTimer {
 public:
  static constexpr unsigned kPeriodMilliseconds = 100;

  explicit PollTimer(std::function<void()> tick);
  PollTimer(const PollTimer&) = delete;
  PollTimer& operator=(const PollTimer&) = delete;
  ~PollTimer();

  void Enable();
  void Disable();
  bool IsEnabled() const { return source_ != nullptr; }

  // Ticks delivered by every timer of the process, for tests that step the main context.
  static std::uint64_t TicksDelivered() { return ticks_.load(std::memory_order_relaxed); }

 private:
  static int OnTick(void* self);

  std::function<void()> tick_;
  GMainContext* context_;
  GSource* source_ = nullptr;
  static inline std::atomic<std::uint64_t> ticks_{0};
};

}  // namespace quv
