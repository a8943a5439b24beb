#include "poll_timer.h"

#include <glib.h>

#include <utility>

namespace quv {

PollTimer::PollTimer(std::function<void()> tick)
    : tick_(std::move(tick)), context_(g_main_context_ref_thread_default()) {}

PollTimer::~PollTimer() {
  Disable();
  g_main_context_unref(context_);
}

void PollTimer::Enable() {
  if (source_ != nullptr) return;
  source_ = g_timeout_source_new(kPeriodMilliseconds);
  g_source_set_callback(source_, reinterpret_cast<GSourceFunc>(&PollTimer::OnTick), this, nullptr);
  g_source_attach(source_, context_);
}

void PollTimer::Disable() {
  if (source_ == nullptr) return;
  // Safe from inside the tick: GLib finishes the dispatch and drops the source after it.
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

int PollTimer::OnTick(void* self) {
  auto* timer = static_cast<PollTimer*>(self);
  ticks_.fetch_add(1, std::memory_order_relaxed);
  timer->tick_();
  // The timer keeps or drops its source through Enable and Disable.
  return G_SOURCE_CONTINUE;
}

}  // namespace quv
