// Cutting a world server's byte stream into frames; several may arrive in one
// receive and each becomes its own packet event. Pure logic, tested without sockets.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "session/slots.h"

namespace korvex {

enum class WorldFrameOutcome { kWait, kCorrupt };

// Appends the bytes and moves each complete frame into Server.Packet in turn,
// calling `deliver` after each (it returns once the frame has been handled).
// kCorrupt: a length field below 2; the connection must be closed.
WorldFrameOutcome ReceiveWorldBytes(TServer& server, std::span<const uint8_t> bytes,
                                    const std::function<void()>& deliver);

}  // namespace korvex
