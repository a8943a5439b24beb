#pragma once
// The sinks connected to one control, called in the order they were connected. A handler
// may connect or disconnect sinks, itself included: a raise calls the sinks connected when
// it began that are still connected when their turn comes.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "quvchecksum/QUVChecksum.h"

namespace quv {

class EventSinks {
 public:
  std::uint32_t Connect(QUVChecksumEvents& sink) { return Add(&sink); }
  std::uint32_t Connect(QUVChecksumDispatchEvents& sink) { return Add(&sink); }
  void Disconnect(std::uint32_t cookie);

  void RaiseFinished(std::string& checkSumString);
  void RaiseProgress(std::int32_t& value);
  void RaiseErrorCode(std::int32_t& errorNumber, std::string& errorDescription);

  static constexpr std::int32_t kFinished = 1;
  static constexpr std::int32_t kProgress = 2;
  static constexpr std::int32_t kErrorCode = 3;

 private:
  using Sink = std::variant<QUVChecksumEvents*, QUVChecksumDispatchEvents*>;
  struct Connection {
    std::uint32_t cookie;
    Sink sink;
  };

  std::uint32_t Add(Sink sink);
  // Calls `byName` or `byNumber` for each sink, in order, as described above.
  template <class ByName, class ByNumber>
  void Raise(ByName byName, ByNumber byNumber);

  std::vector<Connection> connections_;
  std::uint32_t nextCookie_ = 1;
};

}  // namespace quv
