// The events the listener hands to the dispatcher: a channel, a code
// and a small parameter (a slot number, a socket error code, or 0/1).
#pragma once

#include <cstdint>

namespace korvex {

enum class EventChannel : uint16_t { Client = 0x401, Server = 0x402, Thread = 0x403 };

namespace event_code {
inline constexpr int kConnect = 1;
inline constexpr int kDisconnect = 2;
inline constexpr int kPacket = 3;
inline constexpr int kRefusedTooMany = 4;  // client only
inline constexpr int kRefusedBlocked = 5;  // client only
inline constexpr int kReady = 6;
inline constexpr int kBindError = 7;
inline constexpr int kAntiDosOn = 9;        // client only
inline constexpr int kReplyOverdue = 12;    // client only: the answer owed to it waited past [adv] ReplyWait
inline constexpr int kThreadFailed = 10;    // thread channel
inline constexpr int kTimerTick = 11;       // thread channel
}  // namespace event_code

struct TransportEvent {
  EventChannel channel;
  int code;
  int param;
  friend bool operator==(const TransportEvent&, const TransportEvent&) = default;
};

// Where the listener delivers its events. Deliver returns only once the event
// has been handled: the listener must not touch the slots meanwhile.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Deliver(const TransportEvent& event) = 0;
};

}  // namespace korvex
