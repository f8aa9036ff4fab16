// World-server framing: several frames per receive, split frames, corrupt lengths.
#include "net/world_framing.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvex {
namespace {

// Builds a frame whose first two bytes hold its total length, header included, low byte first,
// with every other byte set to fill. For example, 4000 (0x0FA0) gives A0 0F. The length must be at
// least 2 for frame[1] to exist.
Bytes FrameOf(size_t length, uint8_t fill) {
  Bytes frame(length, fill);
  frame[0] = static_cast<uint8_t>(length & 0xFF);
  frame[1] = static_cast<uint8_t>(length >> 8);
  return frame;
}

struct Collector {
  TServer server;
  std::vector<Bytes> packets;
  // Each time ReceiveWorldBytes calls the callback, it copies server.Packet, so packets records
  // the frames in the order they were delivered.
  WorldFrameOutcome Feed(const Bytes& bytes) {
    return ReceiveWorldBytes(server, bytes, [&] { packets.push_back(server.Packet); });
  }
};

TEST(WorldFraming, ThreeFramesInOneReceiveGiveThreePacketsInOrder) {
  Collector c;
  // The 4000-byte frame needs a nonzero high length byte, so it checks that both header bytes are
  // read.
  const Bytes a = FrameOf(5, 1), b = FrameOf(2, 2), d = FrameOf(4000, 3);
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), d.begin(), d.end());
  EXPECT_EQ(c.Feed(all), WorldFrameOutcome::kWait);
  ASSERT_EQ(c.packets.size(), 3u);
  EXPECT_EQ(c.packets[0], a);
  EXPECT_EQ(c.packets[1], b);
  EXPECT_EQ(c.packets[2], d);
  EXPECT_TRUE(c.server.RecvBuffer.empty());
}

TEST(WorldFraming, PartialTailWaitsForTheRest) {
  Collector c;
  const Bytes a = FrameOf(6, 1), b = FrameOf(300, 2);
  Bytes first = a;
  first.insert(first.end(), b.begin(), b.begin() + 100);
  EXPECT_EQ(c.Feed(first), WorldFrameOutcome::kWait);
  ASSERT_EQ(c.packets.size(), 1u);
  // The first 100 bytes of b are kept buffered until the rest arrives.
  EXPECT_EQ(c.server.RecvBuffer.size(), 100u);
  EXPECT_EQ(c.Feed(Bytes(b.begin() + 100, b.end())), WorldFrameOutcome::kWait);
  ASSERT_EQ(c.packets.size(), 2u);
  EXPECT_EQ(c.packets[1], b);
}

TEST(WorldFraming, LengthBelowTwoIsCorruptAfterTheGoodFrames) {
  Collector c;
  Bytes data = FrameOf(3, 7);
  // After the good three-byte frame, the header 0 0 declares a length below the two-byte header,
  // so the outcome is kCorrupt once the first frame has been delivered.
  data.insert(data.end(), {0, 0, 5});
  EXPECT_EQ(c.Feed(data), WorldFrameOutcome::kCorrupt);
  EXPECT_EQ(c.packets.size(), 1u);
  Collector one;
  EXPECT_EQ(one.Feed(Bytes{1, 0, 5}), WorldFrameOutcome::kCorrupt);
  EXPECT_TRUE(one.packets.empty());
}

TEST(WorldFraming, TwoBytesAloneAreNotYetAFrame) {
  Collector c;
  // The zero length that counts as corrupt above is only buffered here: with no byte past the
  // header, the outcome is still kWait.
  EXPECT_EQ(c.Feed(Bytes{0, 0}), WorldFrameOutcome::kWait);
  EXPECT_TRUE(c.packets.empty());
  EXPECT_EQ(c.server.RecvBuffer.size(), 2u);
}

}  // namespace
}  // namespace korvex
