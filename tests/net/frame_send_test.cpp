// Frame sends: size limits, slots not in use, a client's frames gathered for
// one write, whole frames through short writes, a dead peer or a full
// buffer marking the connection for close, and nothing sent on a world link
// after one of its frames was dropped.
#include "net/frame_send.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/fake_clock.h"

namespace korvex {
namespace {

class FrameSendTest : public ::testing::Test {
 protected:
  FrameSendTest() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours = fds[0];
    peer = fds[1];
    ::fcntl(ours, F_SETFL, ::fcntl(ours, F_GETFL) | O_NONBLOCK);
    tables.Clients[3].Socket = ours;
    tables.Clients[3].InUse = true;
    tables.Servers[2].Socket = ours;
    tables.Servers[2].InUse = true;
    tables.Servers[2].Server.Ip = "10.0.0.7";
  }
  // Sends filler until the kernel takes no more: the peer has stopped
  // reading. Returns the bytes sent.
  size_t FillPeerWindow() {
    const Bytes filler(4096, 0);
    size_t total = 0;
    for (ssize_t n; (n = ::send(ours, filler.data(), filler.size(), MSG_DONTWAIT)) > 0;)
      total += static_cast<size_t>(n);
    return total;
  }

  ~FrameSendTest() override {
    ::close(ours);
    if (peer >= 0) ::close(peer);
  }

  // Everything the peer can read right now.
  Bytes Drain() {
    Bytes all;
    uint8_t chunk[8192];
    for (;;) {
      const ssize_t n = ::recv(peer, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) break;
      all.insert(all.end(), chunk, chunk + n);
    }
    return all;
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const PaneLine& line : view.Pane()) lines.push_back(line.text);
    return lines;
  }

  int ours = -1;
  int peer = -1;
  test::FakeClock clock;
  OperatorView view;
  EventLog log{clock, view};
  SlotTables tables;
  ServiceStats stats;
  FrameSender sender{tables, log, &stats};
};

TEST_F(FrameSendTest, ClientFramesOfAtMost256BytesGatherForOneWrite) {
  Bytes payload(254);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(sender.SendToClient(3, payload));
  ASSERT_TRUE(sender.SendToClient(3, Bytes{9}));
  EXPECT_TRUE(Drain().empty());  // nothing reaches the socket before the listener writes
  std::vector<int> noted;
  tables.TakeNotedClients(noted);
  EXPECT_EQ(noted, (std::vector<int>{3}));  // noted once for both frames

  ASSERT_TRUE(SendPending(ours, tables.Clients[3].Output));
  const Bytes got = Drain();
  ASSERT_EQ(got.size(), 256u + 3u);
  EXPECT_EQ(got[0], 0x00);
  EXPECT_EQ(got[1], 0x01);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), got.begin() + 2));
  EXPECT_EQ(Bytes(got.begin() + 256, got.end()), (Bytes{3, 0, 9}));

  EXPECT_FALSE(sender.SendToClient(3, Bytes(255)));
  EXPECT_TRUE(tables.Clients[3].Output.empty());
  EXPECT_EQ(Lines(), (std::vector<std::string>{"l>length(buf) [s2c]"}));
  EXPECT_EQ(view.Pane().back().colour, kRed);
}

TEST_F(FrameSendTest, ClientThatLetsItsFramesPileUpIsMarkedForClose) {
  size_t frames = 0;
  while (sender.SendToClient(3, Bytes(254, 1))) ++frames;
  EXPECT_EQ(frames, kClientOutputLimit / kClientFrameLimit);
  EXPECT_TRUE(tables.Clients[3].CloseRequest);
  EXPECT_EQ(tables.Clients[3].Output.size(), kClientOutputLimit);  // whole frames only
  EXPECT_TRUE(view.Pane().empty());
}

TEST_F(FrameSendTest, ServerFrameOfAtMost4096Bytes) {
  ASSERT_TRUE(sender.SendToServer(2, Bytes{0x02}));
  EXPECT_EQ(Drain(), (Bytes{3, 0, 2}));
  EXPECT_FALSE(sender.SendToServer(2, Bytes()));
  EXPECT_FALSE(sender.SendToServer(2, Bytes(4095)));
  EXPECT_TRUE(Drain().empty());
  EXPECT_TRUE(view.Pane().empty());

  std::thread reader([&] {
    Bytes got;
    uint8_t chunk[512];  // slow, small reads force short writes on the sender
    while (got.size() < 4096) {
      const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
    EXPECT_EQ(got.size(), 4096u);
    if (got.size() >= 2) {
      EXPECT_EQ(got[0] | (got[1] << 8), 4096);
    }
  });
  const int small = 1024;
  ::setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  EXPECT_TRUE(sender.SendToServer(2, Bytes(4094, 0x5A)));
  reader.join();
}

TEST_F(FrameSendTest, SlotsNotInUseSendNothingAndLogNothing) {
  tables.Clients[3].InUse = false;
  tables.Servers[2].InUse = false;
  EXPECT_FALSE(sender.SendToClient(3, Bytes{1}));
  EXPECT_FALSE(sender.SendToServer(2, Bytes{1}));
  EXPECT_FALSE(sender.SendToClient(0, Bytes{1}));
  EXPECT_FALSE(sender.SendToServer(8, Bytes{1}));
  EXPECT_TRUE(tables.Clients[3].Output.empty());
  EXPECT_TRUE(Drain().empty());
  EXPECT_TRUE(view.Pane().empty());
}

TEST_F(FrameSendTest, WorldPeerGoneMarksTheLinkForClose) {
  ::close(peer);
  peer = -1;
  EXPECT_FALSE(sender.SendToServer(2, Bytes{1, 2}));
  EXPECT_TRUE(tables.Servers[2].CloseRequest);
  EXPECT_FALSE(sender.ServerLinkOpen(2));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Send returned SOCKET_ERROR"}));
}

// A client that lets its answers pile up past the bound is closed, counted once.
TEST_F(FrameSendTest, AClientWhoseAnswersPileUpIsClosedAndCountedOnce) {
  size_t sent = 0;
  while (sender.SendToClient(3, Bytes(100, 1))) ++sent;
  EXPECT_GT(sent, 0u);
  EXPECT_TRUE(tables.Clients[3].CloseRequest);
  EXPECT_EQ(stats.clientCloses[static_cast<size_t>(CloseReason::kSendLimit)].load(), 1u);
  EXPECT_FALSE(sender.SendToClient(3, Bytes(100, 1)));
  EXPECT_EQ(stats.clientCloses[static_cast<size_t>(CloseReason::kSendLimit)].load(), 1u) << "one close, counted once";
}

TEST_F(FrameSendTest, WorldServerThatStopsReadingIsBufferedThenClosedWhenTheBufferOverflows) {
  FillPeerWindow();
  // Frames now wait in the link's own buffer: each send returns at once.
  size_t queued = 0;
  while (!tables.Servers[2].CloseRequest && queued < 1000) {
    if (!sender.SendToServer(2, Bytes(4000, static_cast<uint8_t>(queued)))) break;
    ++queued;
    ASSERT_TRUE(view.Pane().empty()) << queued;
  }
  EXPECT_GT(queued, 0u);
  EXPECT_TRUE(tables.Servers[2].CloseRequest);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Send buffer full, world server link closed (IP=10.0.0.7)"}));
  // The bound, and nothing beyond it: whole frames up to it were kept.
  const size_t kept = tables.Servers[2].Server.SendBuffer.size();
  EXPECT_LE(kept, kServerSendBufferLimit);
  EXPECT_GT(kept + 4096, kServerSendBufferLimit);
  // Until the listener closes the link, nothing more joins the buffer, not
  // even a frame small enough to fit: the world would read it without the
  // one that was dropped before it. Nothing is logged again.
  ASSERT_LE(kept + 3, kServerSendBufferLimit);
  EXPECT_FALSE(sender.SendToServer(2, Bytes{0x02}));
  EXPECT_EQ(tables.Servers[2].Server.SendBuffer.size(), kept);
  EXPECT_FALSE(sender.ServerLinkOpen(2));
  EXPECT_EQ(Lines().size(), 1u);
  EXPECT_EQ(stats.worldOverflows.load(), 1u);
}

TEST_F(FrameSendTest, WaitingWorldFramesGoOutWholeAndInOrderAsThePeerReads) {
  const size_t filled = FillPeerWindow();
  Bytes expected;
  for (uint8_t n = 1; n <= 5; ++n) {
    const Bytes payload(3000 + n, n);
    ASSERT_TRUE(sender.SendToServer(2, payload));
    expected.push_back(static_cast<uint8_t>((payload.size() + 2) & 0xFF));
    expected.push_back(static_cast<uint8_t>((payload.size() + 2) >> 8));
    expected.insert(expected.end(), payload.begin(), payload.end());
  }
  Bytes& pending = tables.Servers[2].Server.SendBuffer;
  ASSERT_FALSE(pending.empty());
  Bytes got;
  for (int round = 0; round < 1000 && (!pending.empty() || got.size() < filled + expected.size()); ++round) {
    const Bytes now = Drain();
    got.insert(got.end(), now.begin(), now.end());
    ASSERT_TRUE(SendPending(ours, pending));
  }
  const Bytes rest = Drain();
  got.insert(got.end(), rest.begin(), rest.end());
  ASSERT_EQ(got.size(), filled + expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin() + static_cast<long>(filled)));
  EXPECT_TRUE(pending.empty());
  EXPECT_TRUE(view.Pane().empty());
}

}  // namespace
}  // namespace korvex
