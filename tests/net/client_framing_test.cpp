// Client framing: one frame per turn, split and oversize frames, the proxy
// address frame and the anti-DOS block list.
#include "net/client_framing.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

Bytes FrameOf(size_t length, uint8_t fill = 0xAB) {
  Bytes frame(length, fill);
  frame[0] = static_cast<uint8_t>(length & 0xFF);
  frame[1] = static_cast<uint8_t>(length >> 8);
  return frame;
}

Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One receive; the time matters only where a test says so.
ClientFrameOutcome Receive(TClientSlot& slot, const Bytes& bytes, ListenerState& state, uint64_t now = 0) {
  return ReceiveClientBytes(slot, bytes, state, now);
}

TClientSlot FreshSlot(const char* ip = "10.1.2.3") {
  TClientSlot slot;
  slot.InUse = true;
  slot.AwaitingFirst = true;
  slot.AddressKnown = true;
  slot.Client.AwaitMore = true;
  slot.Client.Ip = ip;
  return slot;
}

TEST(ClientFraming, ReceivesInOrder) {
  struct Case {
    const char* name;
    std::vector<Bytes> receives;
    std::vector<ClientFrameOutcome> outcomes;
  };
  const Bytes frame20 = FrameOf(20);
  const Bytes frame300 = FrameOf(300);
  const auto head = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); };
  const auto tail = [](const Bytes& b, size_t n) { return Bytes(b.begin() + static_cast<long>(n), b.end()); };
  using O = ClientFrameOutcome;
  const Case cases[] = {
      {"whole frame", {frame20}, {O::kPacket}},
      {"split frame", {head(frame20, 7), tail(frame20, 7)}, {O::kWait, O::kPacket}},
      {"length bytes alone wait", {head(frame20, 2), tail(frame20, 2)}, {O::kWait, O::kPacket}},
      {"one byte then rest", {head(frame20, 1), tail(frame20, 1)}, {O::kWait, O::kPacket}},
      {"two frames at once", {Join(frame20, frame20)}, {O::kMalformed}},
      {"frame plus a trailing byte", {Join(frame20, Bytes{1})}, {O::kMalformed}},
      {"big frame whole", {frame300}, {O::kPacket}},
      {"big frame split is closed after the first part", {head(frame300, 100)}, {O::kMalformed}},
      {"largest partial frame waits", {head(FrameOf(255), 10)}, {O::kWait}},
      {"length below its own bytes", {Bytes{1, 0, 9}}, {O::kMalformed}},
      {"zero length", {Bytes{0, 0, 9, 9}}, {O::kMalformed}},
  };
  for (const Case& c : cases) {
    TClientSlot slot = FreshSlot();
    ListenerState state(false, 0);
    ASSERT_EQ(c.receives.size(), c.outcomes.size()) << c.name;
    for (size_t i = 0; i < c.receives.size(); ++i) {
      EXPECT_EQ(Receive(slot, c.receives[i], state), c.outcomes[i]) << c.name << " receive " << i;
    }
  }
}

TEST(ClientFraming, CompleteFrameMovesToPacketAndEndsTheTurn) {
  TClientSlot slot = FreshSlot();
  ListenerState state(false, 0);
  const Bytes frame = FrameOf(20);
  ASSERT_EQ(Receive(slot, frame, state), ClientFrameOutcome::kPacket);
  EXPECT_EQ(slot.Client.Packet, frame);
  EXPECT_TRUE(slot.Client.RecvBuffer.empty());
  EXPECT_FALSE(slot.Client.AwaitMore);
  EXPECT_FALSE(slot.AwaitingFirst);
}

// A frame must be whole within the limit counted from the accept or from the
// frame before: neither its first byte nor any later one restarts the clock.
TEST(ClientFraming, AFrameIsTimedFromTheTurnsStartNotFromItsBytes) {
  struct Case {
    const char* name;
    bool antiDosMode;
    bool firstFrame;
    uint32_t limitMs;
  };
  const Case cases[] = {
      {"first frame", false, true, 5000},
      {"later frame", false, false, 15000},
      {"first frame in anti-DOS mode", true, true, 2000},
      {"later frame in anti-DOS mode", true, false, 7000},
  };
  const Bytes frame = FrameOf(40);
  for (const Case& c : cases) {
    ListenerState state(true, 0);
    if (c.antiDosMode) state.OnTableFull(0);
    TClientSlot slot = FreshSlot();
    slot.AwaitingFirst = c.firstFrame;
    const uint64_t start = 50000;
    slot.LastActivity = start;  // the accept, or the frame before
    // Nothing comes for almost the whole limit; then the frame in pieces.
    EXPECT_EQ(Receive(slot, Bytes{frame[0]}, state, start + c.limitMs - 100), ClientFrameOutcome::kWait) << c.name;
    EXPECT_EQ(Receive(slot, Bytes{frame[1]}, state, start + c.limitMs), ClientFrameOutcome::kWait) << c.name;
    EXPECT_EQ(slot.LastActivity, start) << c.name;
    EXPECT_FALSE(IdleExpired(slot, start + c.limitMs, state.Limits())) << c.name;
    EXPECT_TRUE(IdleExpired(slot, start + c.limitMs + 1, state.Limits())) << c.name;
    // Completed in time, the frame restarts the clock for the daemon's turn.
    EXPECT_EQ(Receive(slot, Bytes(frame.begin() + 2, frame.end()), state, start + c.limitMs),
              ClientFrameOutcome::kPacket)
        << c.name;
    EXPECT_EQ(slot.LastActivity, start + c.limitMs) << c.name;
  }
}

TEST(ClientFraming, ProxyAnnouncesTheRealAddress) {
  TClientSlot slot = FreshSlot("192.168.0.9");
  slot.ViaProxy = true;
  slot.AddressKnown = false;
  ListenerState state(false, 0);
  state.AddConnection("192.168.0.9");  // as admitted
  const Bytes announce{6, 0, 203, 0, 113, 77};
  const Bytes frame = FrameOf(12);
  // The address frame and the first real frame in one receive.
  EXPECT_EQ(Receive(slot, Join(announce, frame), state), ClientFrameOutcome::kPacket);
  EXPECT_EQ(slot.Client.Ip, "203.0.113.77");
  EXPECT_TRUE(slot.AddressKnown);
  EXPECT_EQ(slot.Client.Packet, frame);
  // It now counts against the address it speaks for, no longer the proxy's.
  EXPECT_EQ(state.ConnectionsFrom("203.0.113.77"), 1);
  EXPECT_EQ(state.ConnectionsFrom("192.168.0.9"), 0);
}

TEST(ClientFraming, ProxyAddressFrameInPieces) {
  TClientSlot slot = FreshSlot("192.168.0.9");
  slot.ViaProxy = true;
  slot.AddressKnown = false;
  ListenerState state(false, 0);
  EXPECT_EQ(Receive(slot, Bytes{6, 0, 1}, state), ClientFrameOutcome::kWait);
  EXPECT_EQ(slot.Client.Ip, "192.168.0.9");
  EXPECT_EQ(Receive(slot, Bytes{2, 3, 4}, state), ClientFrameOutcome::kWait);
  EXPECT_EQ(slot.Client.Ip, "1.2.3.4");
  EXPECT_TRUE(slot.Client.RecvBuffer.empty());
  EXPECT_TRUE(slot.AwaitingFirst);
}

TEST(ClientFraming, ProxyThatStartsWithAnotherFrameKeepsItsAddress) {
  TClientSlot slot = FreshSlot("192.168.0.9");
  slot.ViaProxy = true;
  slot.AddressKnown = false;
  ListenerState state(false, 0);
  EXPECT_EQ(Receive(slot, FrameOf(10), state), ClientFrameOutcome::kPacket);
  EXPECT_EQ(slot.Client.Ip, "192.168.0.9");
  EXPECT_FALSE(slot.AddressKnown);
  // Once a packet has passed, a 6-byte frame is just a frame.
  slot.Client.AwaitMore = true;
  EXPECT_EQ(Receive(slot, Bytes{6, 0, 1, 2, 3, 4}, state), ClientFrameOutcome::kPacket);
  EXPECT_EQ(slot.Client.Ip, "192.168.0.9");
}

TEST(ClientFraming, DirectPeerCannotAnnounceAnAddress) {
  TClientSlot slot = FreshSlot("10.0.0.5");
  ListenerState state(false, 0);
  EXPECT_EQ(Receive(slot, Bytes{6, 0, 1, 2, 3, 4}, state), ClientFrameOutcome::kPacket);
  EXPECT_EQ(slot.Client.Ip, "10.0.0.5");
}

TEST(ClientFraming, MalformedFirstFrameBlocksAddressOnceUnderAntiDos) {
  ListenerState state(true, 0);
  const Bytes bad{8, 0, 1, 2, 3, 4, 5, 6, 7, 8};  // 10 bytes, length field 8
  TClientSlot first = FreshSlot("10.9.9.9");
  EXPECT_EQ(Receive(first, bad, state), ClientFrameOutcome::kMalformedReported);
  EXPECT_TRUE(state.IsBlocked("10.9.9.9"));
  TClientSlot second = FreshSlot("10.9.9.9");
  EXPECT_EQ(Receive(second, bad, state), ClientFrameOutcome::kMalformed);
}

// Each address on the block list took a connection to get there, but the
// list is memory all the same: past its bound openers are closed unremembered.
TEST(ClientFraming, TheBlockListHoldsAtMostItsBound) {
  ListenerState state(true, 0);
  const Bytes bad{8, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  for (size_t i = 0; i < kAntiDosBlockLimit; ++i) {
    state.Block("10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 0xFF) + "." + std::to_string(i & 0xFF));
  }
  ASSERT_EQ(state.BlockedCount(), kAntiDosBlockLimit);
  TClientSlot late = FreshSlot("172.16.0.1");
  EXPECT_EQ(Receive(late, bad, state), ClientFrameOutcome::kMalformed);
  EXPECT_FALSE(state.IsBlocked("172.16.0.1"));
  EXPECT_EQ(state.BlockedCount(), kAntiDosBlockLimit);
  EXPECT_TRUE(state.IsBlocked("10.0.0.0"));
}

TEST(ClientFraming, BlockListOnlyForDirectFirstFramesWithAntiDosOn) {
  const Bytes bad{8, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  {
    ListenerState off(false, 0);
    TClientSlot slot = FreshSlot();
    EXPECT_EQ(Receive(slot, bad, off), ClientFrameOutcome::kMalformed);
    EXPECT_FALSE(off.IsBlocked(slot.Client.Ip));
  }
  {
    ListenerState on(true, 0);
    TClientSlot proxied = FreshSlot();
    proxied.ViaProxy = true;
    EXPECT_EQ(Receive(proxied, bad, on), ClientFrameOutcome::kMalformed);
    EXPECT_FALSE(on.IsBlocked(proxied.Client.Ip));
  }
  {
    ListenerState on(true, 0);
    TClientSlot later = FreshSlot();
    later.AwaitingFirst = false;
    EXPECT_EQ(Receive(later, bad, on), ClientFrameOutcome::kMalformed);
    EXPECT_FALSE(on.IsBlocked(later.Client.Ip));
  }
}

}  // namespace
}  // namespace korvex
