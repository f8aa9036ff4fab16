// Client frame rules and the proxy address frame.
#include "net/client_framing.h"

#include <fmt/format.h>

namespace korvex {
namespace {

constexpr size_t kProxyFrameSize = 6;

uint16_t LengthField(const Bytes& buffer) { return static_cast<uint16_t>(buffer[0] | (buffer[1] << 8)); }

void TakeProxyFrame(TClientSlot& slot, ListenerState& state) {
  Bytes& buffer = slot.Client.RecvBuffer;
  if (!slot.AwaitingFirst || !slot.ViaProxy || slot.AddressKnown) return;
  if (buffer.size() <= 2 || LengthField(buffer) != kProxyFrameSize || buffer.size() < kProxyFrameSize) return;
  // The connection now counts under the address it speaks for.
  state.RemoveConnection(slot.Client.Ip);
  slot.Client.Ip = DottedAddress(buffer.data() + 2);
  state.AddConnection(slot.Client.Ip);
  buffer.erase(buffer.begin(), buffer.begin() + kProxyFrameSize);
  slot.AddressKnown = true;
}

}  // namespace

std::string DottedAddress(const uint8_t* address) {
  return fmt::format("{}.{}.{}.{}", address[0], address[1], address[2], address[3]);
}

ClientFrameOutcome ReceiveClientBytes(TClientSlot& slot, std::span<const uint8_t> bytes, ListenerState& state,
                                      uint64_t now) {
  TClient& client = slot.Client;
  // Bytes that only start or continue a frame do not restart the clock: the
  // time before a frame's first byte counts as much as the time after it.
  client.RecvBuffer.insert(client.RecvBuffer.end(), bytes.begin(), bytes.end());
  TakeProxyFrame(slot, state);

  const Bytes& buffer = client.RecvBuffer;
  if (buffer.size() <= 2) return ClientFrameOutcome::kWait;
  const uint16_t length = LengthField(buffer);
  if (buffer.size() == length) {
    client.Packet = std::move(client.RecvBuffer);
    client.RecvBuffer.clear();
    client.AwaitMore = false;
    slot.AwaitingFirst = false;
    slot.LastActivity = now;
    return ClientFrameOutcome::kPacket;
  }
  if (buffer.size() > length || length > kClientPartialFrameLimit) {
    // A flood of garbage openers: each direct address is reported once, then
    // refused at accept for as long as the listener runs.
    if (slot.AwaitingFirst && state.AntiDosEnabled() && !slot.ViaProxy && state.Block(client.Ip)) {
      return ClientFrameOutcome::kMalformedReported;
    }
    return ClientFrameOutcome::kMalformed;
  }
  return ClientFrameOutcome::kWait;
}

}  // namespace korvex
