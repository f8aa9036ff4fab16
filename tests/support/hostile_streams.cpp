// Hostile stream generation and a bounded runner over the test client's frame connection.
#include "support/hostile_streams.h"

#include <fmt/format.h>

#include "tools/client/connection.h"

namespace korvex::test {
namespace {

// A two-byte little-endian length. For example, 300 gives {0x2C, 0x01}. Only the low 16 bits are
// written.
Bytes Header(size_t length) { return {static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)}; }

Bytes Noise(std::mt19937& random, size_t size) {
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// A frame whose length field counts itself, filled with noise.
Bytes NoiseFrame(std::mt19937& random, size_t length) {
  // Lengths 0 to 2 give the header alone, so lengths 0 and 1 claim fewer bytes than the header
  // itself.
  Bytes frame = Header(length);
  if (length > 2) {
    const Bytes body = Noise(random, length - 2);
    frame.insert(frame.end(), body.begin(), body.end());
  }
  return frame;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

size_t Pick(std::mt19937& random, size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(random); }

}  // namespace

// First comes a noise frame of 2 + 8k bytes (k from 1 to 20), answered before the next piece. Then
// comes a frame whose first body byte is 0xF0. Lengths of 2 or less have no body to mark.
HostileStream GuardMarkedStream(std::mt19937& random, size_t length) {
  HostileStream s;
  s.name = fmt::format("guard-marked frame of length {}", length);
  s.readInitFirst = true;
  s.answerBetween = true;
  Bytes frame = length >= 2 ? NoiseFrame(random, length) : Header(length);
  if (frame.size() > 2) frame[2] = 0xF0;
  s.pieces = {NoiseFrame(random, 2 + 8 * Pick(random, 1, 20)), frame};
  return s;
}

HostileStream HostileClientStream(std::mt19937& random) {
  HostileStream s;
  // Cases 0 and 7 replace this choice with true.
  s.readInitFirst = random() % 4 != 0;  // some never read their Init packet
  switch (random() % 9) {
    case 0:
      return GuardMarkedStream(random, Pick(random, 0, 300));
    case 1: {
      const size_t length = Pick(random, 3, 255);
      const Bytes frame = NoiseFrame(random, length);
      s.name = fmt::format("truncated frame of length {}", length);
      // Sends between 1 and length - 1 bytes of the frame, never all of it.
      s.pieces = {Bytes(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(Pick(random, 1, length - 1)))};
      break;
    }
    case 2: {
      const size_t length = Pick(random, 0, 1);
      s.name = fmt::format("length field {}", length);
      s.pieces = {Concat(Header(length), Noise(random, Pick(random, 1, 8)))};
      break;
    }
    case 3:
      s.name = "length 65535, partly sent";
      // Claims the largest length the field holds but sends at most 2000 body bytes.
      s.pieces = {Concat(Header(65535), Noise(random, Pick(random, 1, 2000)))};
      break;
    case 4: {
      const size_t length = Pick(random, 256, 4000);
      const Bytes frame = NoiseFrame(random, length);
      // The cut lies between 1 and length - 1, so neither piece is empty.
      const size_t cut = Pick(random, 1, length - 1);
      s.name = fmt::format("frame of {} in two pieces", length);
      s.pieces = {Bytes(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(cut)),
                  Bytes(frame.begin() + static_cast<ptrdiff_t>(cut), frame.end())};
      break;
    }
    case 5: {
      const size_t length = Pick(random, 256, 65535);
      s.name = fmt::format("frame of {} at once", length);
      s.pieces = {NoiseFrame(random, length)};
      break;
    }
    case 6:
      s.name = "two frames at once";
      s.pieces = {Concat(NoiseFrame(random, Pick(random, 3, 60)), NoiseFrame(random, Pick(random, 3, 60)))};
      break;
    case 7: {  // a well-sized enciphered frame, then garbage in what should be the daemon's turn
      s.name = "frame then garbage";
      s.readInitFirst = true;
      s.pieces = {NoiseFrame(random, 2 + 8 * Pick(random, 1, 20)), Noise(random, Pick(random, 1, 100))};
      break;
    }
    default:
      s.name = "noise";
      s.pieces = {Noise(random, Pick(random, 1, 600))};
      break;
  }
  return s;
}

HostileStream HostileWorldStream(std::mt19937& random) {
  HostileStream s;
  switch (random() % 5) {
    case 0:
      s.name = "world: length below 2";
      // A whole 5-byte frame, then a header of length 0 or 1 followed by four noise bytes.
      s.pieces = {Concat(NoiseFrame(random, 5), Concat(Header(random() % 2), Noise(random, 4)))};
      break;
    case 1: {
      s.name = "world: many small frames at once";
      Bytes burst;
      // Between 2 and 200 frames of 2 to 12 bytes each, sent together as one piece.
      for (size_t i = 0, n = Pick(random, 2, 200); i < n; ++i) burst = Concat(burst, NoiseFrame(random, Pick(random, 2, 12)));
      s.pieces = {burst};
      break;
    }
    case 2: {
      s.name = "world: large frame in pieces";
      const Bytes frame = NoiseFrame(random, Pick(random, 300, 20000));
      const size_t cut = Pick(random, 1, frame.size() - 1);
      s.pieces = {Bytes(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(cut)),
                  Bytes(frame.begin() + static_cast<ptrdiff_t>(cut), frame.end())};
      break;
    }
    case 3: {  // plausible opcodes of the link before any registration
      s.name = "world: opcodes before binding";
      Bytes burst;
      for (uint8_t op = 0; op < 16; ++op) {
        Bytes f = NoiseFrame(random, Pick(random, 3, 40));
        // Frames are at least 3 bytes, so byte 2 exists. The frames carry opcodes 0 to 15 in turn.
        f[2] = op;
        burst = Concat(burst, f);
      }
      s.pieces = {burst};
      break;
    }
    default:
      s.name = "world: noise";
      s.pieces = {Noise(random, Pick(random, 1, 600))};
      break;
  }
  return s;
}

// Every connection is counted. It also counts as refused or closed early when the awaited Init or
// an answer is not a frame, or when a send throws, and the run stops there.
void RunHostileStream(int port, const HostileStream& stream, HostileRunResult& result,
                      std::chrono::milliseconds timeout) {
  client::FrameConnection connection("127.0.0.1", port, timeout);
  ++result.connections;
  if (stream.readInitFirst && connection.ReceiveFrame(timeout).status != client::FrameConnection::Status::kFrame) {
    ++result.refusedOrClosedEarly;
    return;
  }
  for (size_t i = 0; i < stream.pieces.size(); ++i) {
    try {
      connection.SendRaw(stream.pieces[i]);
    } catch (const std::exception&) {
      ++result.refusedOrClosedEarly;
      return;
    }
    // Answers are awaited only between pieces, never after the last one.
    if (stream.answerBetween && i + 1 < stream.pieces.size() &&
        connection.ReceiveFrame(timeout).status != client::FrameConnection::Status::kFrame) {
      ++result.refusedOrClosedEarly;
      return;
    }
  }
  connection.Close();
}

}  // namespace korvex::test
