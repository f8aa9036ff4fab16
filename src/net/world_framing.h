// Cutting a world server's byte stream into frames; several may arrive in one
// receive and each becomes its own packet event. Pure logic, tested without sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>

#include "session/slots.h"

namespace korvex {

enum class WorldFrameOutcome {
  kWait,     // no complete frame is left; wait for more bytes
  kMore,     // complete frames are left beyond the bound; deliver them later
  kCorrupt,  // a length field below 2; the connection must be closed
};

// Appends the bytes and moves up to `maxFrames` complete frames into
// Server.Packet in turn, calling `deliver` after each (it returns once the
// frame has been handled). What is left stays in RecvBuffer.
WorldFrameOutcome ReceiveWorldBytes(TServer& server, std::span<const uint8_t> bytes,
                                    const std::function<void()>& deliver,
                                    size_t maxFrames = std::numeric_limits<size_t>::max());

}  // namespace korvex
