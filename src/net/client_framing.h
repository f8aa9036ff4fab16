// Cutting a client's byte stream into frames, one frame per turn: a client may
// send exactly one complete frame and must then wait for the daemon's answer.
// Pure logic over the slot's fields so it is tested without sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "net/listener_state.h"
#include "session/slots.h"

namespace korvex {

// Frames of a client are at most this long unless they arrive whole at once.
inline constexpr uint16_t kClientPartialFrameLimit = 255;

enum class ClientFrameOutcome {
  kWait,               // an incomplete frame; keep the bytes
  kPacket,             // a complete frame is in Client.Packet; deliver it
  kMalformed,          // close the connection
  kMalformedReported,  // close it, after reporting the address (it is now blocked)
};

// Takes the bytes of one receive (at tick `now`) on an in-use connection whose
// await flag was set. Reads the trusted proxy's address frame when one is due,
// then applies the frame rules; `state` holds the anti-DOS block list.
// LastActivity moves only when a frame completes: a frame must arrive whole
// within the idle limit counted from the accept or from the previous complete
// frame (or from the answer the daemon owed), however its bytes are spread out.
// A proxy's address frame moves the connection's count in `state` to the
// address it announces.
ClientFrameOutcome ReceiveClientBytes(TClientSlot& slot, std::span<const uint8_t> bytes, ListenerState& state,
                                      uint64_t now);

// "a.b.c.d" of four address bytes, first byte first.
std::string DottedAddress(const uint8_t* address);

}  // namespace korvex
