/*
 * Keeps the control's sinks under increasing cookies and raises each event to them, calling a
 * by-name sink's method directly or a by-number sink's Invoke with the event's number and an
 * argument vector. Values a handler changes flow back through the reference parameters, so later
 * sinks and the raiser see them.
 */
#include "event_sinks.h"

#include <algorithm>

namespace quv {

std::uint32_t EventSinks::Add(Sink sink) {
  // Each connection takes the next number, starting at 1; disconnecting a cookie that is not
  // connected removes nothing.
  const std::uint32_t cookie = nextCookie_++;
  connections_.push_back({cookie, sink});
  return cookie;
}

void EventSinks::Disconnect(std::uint32_t cookie) {
  std::erase_if(connections_, [cookie](const Connection& c) { return c.cookie == cookie; });
}

template <class ByName, class ByNumber>
void EventSinks::Raise(ByName byName, ByNumber byNumber) {
  // The cookies are copied first and each looked up again before its call, because a handler may
  // add or erase connections and so invalidate iterators into connections_.
  std::vector<std::uint32_t> cookies;
  cookies.reserve(connections_.size());
  for (const Connection& connection : connections_) cookies.push_back(connection.cookie);
  for (const std::uint32_t cookie : cookies) {
    const auto found = std::find_if(connections_.begin(), connections_.end(),
                                    [cookie](const Connection& c) { return c.cookie == cookie; });
    if (found == connections_.end()) continue;
    const Sink sink = found->sink;  // the handler may change connections_
    if (auto* byNameSink = std::get_if<QUVChecksumEvents*>(&sink)) {
      byName(**byNameSink);
    } else {
      byNumber(*std::get<QUVChecksumDispatchEvents*>(sink));
    }
  }
}

void EventSinks::RaiseFinished(std::string& checkSumString) {
  Raise([&](QUVChecksumEvents& sink) { sink.Finished(checkSumString); },
        [&](QUVChecksumDispatchEvents& sink) {
          std::vector<Variant> args{checkSumString};
          sink.Invoke(kFinished, args);
          // A by-number handler may replace the argument; the new value is taken back only when
          // the vector still holds exactly one text, otherwise the previous one stays.
          if (args.size() == 1 && args[0].type() == Variant::Type::kText) {
            checkSumString = args[0].text();
          }
        });
}

void EventSinks::RaiseProgress(std::int32_t& value) {
  Raise([&](QUVChecksumEvents& sink) { sink.Progress(value); },
        [&](QUVChecksumDispatchEvents& sink) {
          std::vector<Variant> args{value};
          sink.Invoke(kProgress, args);
          if (args.size() == 1 && args[0].type() == Variant::Type::kInt32) value = args[0].int32();
        });
}

void EventSinks::RaiseErrorCode(std::int32_t& errorNumber, std::string& errorDescription) {
  Raise([&](QUVChecksumEvents& sink) { sink.ErrorCode(errorNumber, errorDescription); },
        [&](QUVChecksumDispatchEvents& sink) {
          std::vector<Variant> args{errorNumber, errorDescription};
          sink.Invoke(kErrorCode, args);
          // Both values are taken back together only when the handler left a number and a text in
          // that order.
          if (args.size() == 2 && args[0].type() == Variant::Type::kInt32 &&
              args[1].type() == Variant::Type::kText) {
            errorNumber = args[0].int32();
            errorDescription = args[1].text();
          }
        });
}

}  // namespace quv
