// Hostile byte streams for either port of a running daemon: truncated frames,
// lengths 0, 1 and 65535, long frames in pieces, guard-marked frames of every
// length, garbage, several frames at once, and world-server packets from a
// peer that never registered. Drawn from a seeded generator so a failure can
// be replayed; every connection is bounded in bytes and time.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace korvex::test {

struct HostileStream {
  std::string name;            // what it tries, for failure messages
  std::vector<Bytes> pieces;   // sent one after the other
  bool readInitFirst = false;  // client port: take the Init packet before sending
  bool answerBetween = false;  // client port: take one answer after each piece but the last
};

// One stream for the client port, of a random kind.
HostileStream HostileClientStream(std::mt19937& random);
// After one well-sized enciphered frame, a guard-marked frame of `length`
// bytes (its length field says so, its third byte is the guard marker).
HostileStream GuardMarkedStream(std::mt19937& random, size_t length);
// One stream for the world-server port.
HostileStream HostileWorldStream(std::mt19937& random);

struct HostileRunResult {
  int connections = 0;
  int refusedOrClosedEarly = 0;  // the daemon closed before all pieces were sent
};

// Connects to 127.0.0.1:port, optionally reads one frame, sends the pieces
// (stopping when the daemon has closed) and closes. Never throws for what the
// daemon does; throws only when the connection cannot be made at all.
void RunHostileStream(int port, const HostileStream& stream, HostileRunResult& result,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

}  // namespace korvex::test
