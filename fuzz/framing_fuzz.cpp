// The listener's framing of both ports over arbitrary receive sequences: a
// client delivers one frame per turn (optionally after a trusted proxy's
// address frame), a world server any number of frames per receive.
#include <fuzzer/FuzzedDataProvider.h>

#include "net/client_framing.h"
#include "net/world_framing.h"
#include "support/fuzz_env.h"

using namespace korvex;

namespace {

// Reads the little-endian length word at the head of a frame, which must hold at least 2 bytes;
// {0x06, 0x00} gives 6.
uint16_t LengthField(const Bytes& b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

void FuzzClient(FuzzedDataProvider& in) {
  ListenerState state(in.ConsumeBool(), 0);
  TClientSlot slot;
  slot.InUse = true;
  slot.AwaitingFirst = true;
  // A proxied slot starts without a known address, which it learns from a 6-byte address frame; a
  // direct slot knows its address from the start.
  slot.ViaProxy = in.ConsumeBool();
  slot.AddressKnown = !slot.ViaProxy;
  slot.Client.Ip = "10.0.0.1";
  slot.Client.AwaitMore = true;

  Bytes stream;  // everything received since the last delivered frame
  bool reported = false;
  uint64_t tick = 0;
  while (in.remaining_bytes() > 0) {
    // A chunk asks for 1 to 1000 bytes and may get fewer near the end of the input; an empty chunk
    // means the input is used up.
    const Bytes chunk = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 1000));
    if (chunk.empty()) break;
    // These flags are captured before the receive, because the receive may change them.
    const bool wasFirst = slot.AwaitingFirst;
    const bool proxyDue = slot.ViaProxy && !slot.AddressKnown;
    stream.insert(stream.end(), chunk.begin(), chunk.end());
    const ClientFrameOutcome outcome = ReceiveClientBytes(slot, chunk, state, ++tick);

    // The address frame is a length word of 6 followed by 4 address bytes. Once checked, it is
    // removed from the mirror so that the mirror again tracks only client frames.
    if (proxyDue && slot.AddressKnown) {
      if (stream.size() < 6 || LengthField(stream) != 6) fuzz::Fail("a proxy address taken from another frame");
      if (slot.Client.Ip != DottedAddress(stream.data() + 2)) fuzz::Fail("the announced address was misread");
      stream.erase(stream.begin(), stream.begin() + 6);
    }
    // No byte may vanish or appear: what is still buffered, plus any packet just delivered, must
    // equal everything received since the last delivery.
    if (slot.Client.RecvBuffer.size() + (outcome == ClientFrameOutcome::kPacket ? slot.Client.Packet.size() : 0) !=
        stream.size()) {
      fuzz::Fail("received bytes were lost or invented");
    }
    switch (outcome) {
      case ClientFrameOutcome::kPacket:
        // Because the packet must equal the whole mirror, nothing may remain buffered behind a
        // delivered frame: exactly one frame is handed over per turn.
        if (slot.Client.Packet != stream || stream.size() < 3 || LengthField(stream) != stream.size()) {
          fuzz::Fail("a delivered frame is not exactly the bytes of one frame");
        }
        if (slot.Client.AwaitMore || slot.AwaitingFirst) fuzz::Fail("the turn did not pass to the daemon");
        stream.clear();
        // This simulates the daemon's reply, which reopens the turn for the next frame.
        slot.Client.AwaitMore = true;  // the daemon answers and waits for the next frame
        break;
      case ClientFrameOutcome::kWait:
        // Waiting is only right while a frame can still complete, with a length field of at most
        // 255 that has not yet been reached. Ten buffered bytes under a length of 8, or any length
        // of 300, must not wait.
        if (stream.size() > 2 && (stream.size() > LengthField(stream) || LengthField(stream) > 255)) {
          fuzz::Fail("waiting on a frame that can never be served");
        }
        break;
      case ClientFrameOutcome::kMalformedReported:
        // A report is allowed only for the first frame, with anti-DOS on, on a slot that is not
        // proxied, and only once per run.
        if (!wasFirst || !state.AntiDosEnabled() || slot.ViaProxy || reported) {
          fuzz::Fail("a malformed frame reported outside the anti-DOS rule");
        }
        reported = true;
        return;
      case ClientFrameOutcome::kMalformed:
        // Closing is wrong for a frame that can still complete: 5 bytes under a length of 8 must
        // wait, while a length of 300 may be closed.
        if (stream.size() <= 2 || (stream.size() < LengthField(stream) && LengthField(stream) <= 255)) {
          fuzz::Fail("a frame that may still complete was closed");
        }
        return;  // the listener closes the connection
    }
  }
}

void FuzzWorld(FuzzedDataProvider& in) {
  TServer server;
  Bytes received, delivered;
  while (in.remaining_bytes() > 0) {
    // The chunk length may be 0, so a receive of no bytes is also driven while input remains.
    const Bytes chunk = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 1000));
    if (chunk.empty() && in.remaining_bytes() == 0) break;
    // The listener hands over a bounded number of frames per pass.
    const size_t bound = in.ConsumeIntegralInRange<size_t>(1, 64);
    received.insert(received.end(), chunk.begin(), chunk.end());
    size_t frames = 0;
    const WorldFrameOutcome outcome = ReceiveWorldBytes(
        server, chunk,
        [&] {
          const Bytes& p = server.Packet;
          // Each frame handed over must carry its own size in its length field.
          if (p.size() < 2 || LengthField(p) != p.size()) fuzz::Fail("a world frame of the wrong size");
          delivered.insert(delivered.end(), p.begin(), p.end());
          ++frames;
        },
        bound);
    if (frames > bound) fuzz::Fail("more world frames handed over than the bound");
    // All delivered frames followed by the leftover buffer must reproduce every received byte, in
    // order.
    Bytes rest = delivered;
    rest.insert(rest.end(), server.RecvBuffer.begin(), server.RecvBuffer.end());
    if (rest != received) fuzz::Fail("world-server bytes were lost, reordered or invented");
    const Bytes& buffer = server.RecvBuffer;
    if (outcome == WorldFrameOutcome::kCorrupt) {
      // The stream may be called corrupt only when more than 2 bytes are buffered and the length
      // field is 0 or 1.
      if (buffer.size() <= 2 || LengthField(buffer) >= 2) fuzz::Fail("a sound stream called corrupt");
      return;
    }
    if (outcome == WorldFrameOutcome::kMore) {
      // Frames may be reported left over only when the bound was used up and a complete frame
      // still sits at the head of the buffer.
      if (frames != bound || buffer.size() <= 2 || LengthField(buffer) < 2 || buffer.size() < LengthField(buffer)) {
        fuzz::Fail("frames said to be left over that are not there");
      }
      continue;
    }
    // Otherwise, any buffer of more than 2 bytes must hold an incomplete frame: for example, 5
    // bytes under a length of 9.
    if (buffer.size() > 2 && (LengthField(buffer) < 2 || buffer.size() >= LengthField(buffer))) {
      fuzz::Fail("a complete or corrupt frame left waiting");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvex::fuzz::RunScope run;
  // Byte 0: which port; the rest drives the receives.
  if (size < 1) return 0;
  FuzzedDataProvider in(data + 1, size - 1);
  // An even byte 0 fuzzes the client port; an odd one fuzzes the world-server port.
  if (data[0] % 2 == 0) {
    FuzzClient(in);
  } else {
    FuzzWorld(in);
  }
  return 0;
}
