// World-server frame rules.
#include "net/world_framing.h"

namespace korvex {

WorldFrameOutcome ReceiveWorldBytes(TServer& server, std::span<const uint8_t> bytes,
                                    const std::function<void()>& deliver) {
  // Work on a private copy and walk it by offset: a burst of thousands of tiny
  // frames must not shift the buffer once per frame.
  Bytes pending = std::move(server.RecvBuffer);
  server.RecvBuffer.clear();
  pending.insert(pending.end(), bytes.begin(), bytes.end());
  size_t start = 0;
  WorldFrameOutcome outcome = WorldFrameOutcome::kWait;
  while (pending.size() - start > 2) {
    const size_t length = static_cast<size_t>(pending[start] | (pending[start + 1] << 8));
    if (length < 2) {
      outcome = WorldFrameOutcome::kCorrupt;
      break;
    }
    if (pending.size() - start < length) break;
    const auto first = pending.begin() + static_cast<std::ptrdiff_t>(start);
    server.Packet.assign(first, first + static_cast<std::ptrdiff_t>(length));
    start += length;
    deliver();
  }
  server.RecvBuffer.assign(pending.begin() + static_cast<std::ptrdiff_t>(start), pending.end());
  return outcome;
}

}  // namespace korvex
