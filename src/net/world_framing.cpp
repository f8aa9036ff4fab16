// World-server frame rules.
#include "net/world_framing.h"

namespace korvex {

WorldFrameOutcome ReceiveWorldBytes(TServer& server, std::span<const uint8_t> bytes,
                                    const std::function<void()>& deliver, size_t maxFrames) {
  // Walk the buffer by offset and cut the used front once at the end: a burst
  // of thousands of tiny frames must not shift the buffer once per frame. The
  // handler never touches RecvBuffer, so the offset stays valid across it.
  Bytes& pending = server.RecvBuffer;
  pending.insert(pending.end(), bytes.begin(), bytes.end());
  size_t start = 0;
  size_t delivered = 0;
  WorldFrameOutcome outcome = WorldFrameOutcome::kWait;
  while (pending.size() - start > 2) {
    const size_t length = static_cast<size_t>(pending[start] | (pending[start + 1] << 8));
    if (length < 2) {
      outcome = WorldFrameOutcome::kCorrupt;
      break;
    }
    if (pending.size() - start < length) break;
    if (delivered == maxFrames) {
      outcome = WorldFrameOutcome::kMore;
      break;
    }
    const auto first = pending.begin() + static_cast<std::ptrdiff_t>(start);
    server.Packet.assign(first, first + static_cast<std::ptrdiff_t>(length));
    start += length;
    ++delivered;
    deliver();
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(start));
  return outcome;
}

}  // namespace korvex
