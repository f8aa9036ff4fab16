// The listener thread with real sockets on loopback: admission and refusal,
// turn-based client framing, idle limits, close requests, frames a client
// does not take, world-server framing and its bound per pass, the tick, the
// service switch, bind and listen failures, and a table sized by the settings.
#include "net/listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "failing_calls.h"
#include "listener_harness.h"
#include "net/socket_error.h"

namespace korvex {
namespace {

using test::FrameOf;
using test::ListenerHarness;
using test::TestClient;
namespace ec = event_code;

constexpr TransportEvent ClientEvent(int code, int param) { return {EventChannel::Client, code, param}; }
constexpr TransportEvent ServerEvent(int code, int param) { return {EventChannel::Server, code, param}; }

TEST(Listener, IdleClientIsClosedOnlyAfterMoreThanFiveSeconds) {
  ListenerHarness h;
  h.Start();
  TestClient client(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1)));
  EXPECT_EQ(client.ReadFrame(), (Bytes{3, 0, 0}));
  h.AdvanceAndSettle(5000);
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kDisconnect, 1)), 0u);
  EXPECT_EQ(h.Closes(CloseReason::kIdle), 0u);
  h.AdvanceAndSettle(1);
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kDisconnect, 1)));
  EXPECT_TRUE(client.ClosedByPeer());
  EXPECT_EQ(h.Closes(CloseReason::kIdle), 1u);
  EXPECT_EQ(h.Closes(CloseReason::kProtocol), 0u);
}

TEST(Listener, SplitFrameIsServedAndTheNextTurnWaitsLonger) {
  ListenerHarness h;
  h.Start();
  TestClient client(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1)));
  const Bytes frame = FrameOf(40, 0x42);
  client.Send(Bytes(frame.begin(), frame.begin() + 15));
  h.AdvanceAndSettle(1000);
  client.Send(Bytes(frame.begin() + 15, frame.end()));
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kPacket, 1)));
  EXPECT_EQ(h.ClientPackets(), std::vector<Bytes>{frame});
  // Now the next-packet limit applies: 15 s, not 5.
  h.AdvanceAndSettle(15000);
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kDisconnect, 1)), 0u);
  h.AdvanceAndSettle(1);
  EXPECT_TRUE(h.WaitForEvent(ClientEvent(ec::kDisconnect, 1)));
}

TEST(Listener, AFrameTrickledInByteByByteIsTimedFromTheAccept) {
  ListenerHarness h;
  h.Start();
  TestClient client(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1)));
  EXPECT_EQ(client.ReadFrame(), (Bytes{3, 0, 0}));
  const Bytes frame = FrameOf(40);
  // Each byte comes well within 5 s of the one before; the frame as a whole does not.
  client.Send(Bytes{frame[0]});
  h.AdvanceAndSettle(0);
  h.AdvanceAndSettle(4000);
  client.Send(Bytes{frame[1]});
  h.AdvanceAndSettle(0);
  h.AdvanceAndSettle(1000);
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kDisconnect, 1)), 0u);
  client.Send(Bytes{frame[2]});
  h.AdvanceAndSettle(1);
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kDisconnect, 1)));
  EXPECT_TRUE(client.ClosedByPeer());
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kPacket, 1)), 0u);
}

// The time before a frame's first byte counts: a client that idles almost the
// whole limit, sends one byte and idles again does not get a second limit.
TEST(Listener, TheWaitBeforeAFramesFirstByteCountsAgainstItsLimit) {
  struct Case {
    const char* name;
    bool afterAFrame;  // the frame follows a complete one, not the accept
    uint32_t limitMs;
  };
  for (const Case& c : {Case{"first frame, from the accept", false, 5000},
                        Case{"later frame, from the frame before", true, 15000}}) {
    SCOPED_TRACE(c.name);
    ListenerHarness h;
    h.Start();
    TestClient client(h.ClientPort());
    ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1)));
    EXPECT_EQ(client.ReadFrame(), (Bytes{3, 0, 0}));
    if (c.afterAFrame) {
      client.Send(FrameOf(10));
      ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kPacket, 1)));
    }
    const Bytes frame = FrameOf(40);
    h.AdvanceAndSettle(c.limitMs - 100);
    client.Send(Bytes{frame[0]});
    h.AdvanceAndSettle(0);
    h.AdvanceAndSettle(100);
    EXPECT_EQ(h.CountEvents(ClientEvent(ec::kDisconnect, 1)), 0u);
    h.AdvanceAndSettle(1);  // more than the limit since the accept or the frame before
    ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kDisconnect, 1)));
    client.Send(Bytes(frame.begin() + 1, frame.end()));
    EXPECT_TRUE(client.ClosedByPeer());
    EXPECT_EQ(h.CountEvents(ClientEvent(ec::kPacket, 1)), c.afterAFrame ? 1u : 0u);
  }
}

// Frames for a client that does not read wait for its socket, never for the
// thread that serves everyone: after 2 s of that the connection is closed.
TEST(Listener, AClientThatDoesNotTakeItsFramesIsClosedWithoutHoldingAnyoneUp) {
  ListenerHarness h;
  std::atomic<bool> blocked{false};
  h.onClientConnect = [&h](int slot) {
    const int small = 4096;
    ::setsockopt(h.SlotSocket(slot), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  };
  // Each packet is answered with two frames; the hook sees whether the
  // answers before it still wait for the socket.
  h.onClientPacket = [&](int slot) {
    blocked = h.SlotOutputBlocked(slot);
    for (uint8_t i = 0; i < 2; ++i) h.Sender().SendToClient(slot, Bytes(250, i));
  };
  h.Start();
  TestClient deaf(h.ClientPort(), 4096);
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1)));
  for (size_t turn = 1; !blocked && turn < 2000; ++turn) {
    deaf.Send(FrameOf(10));
    ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kPacket, 1), turn));
  }
  ASSERT_TRUE(blocked);
  // Meanwhile another client is served at once.
  TestClient other(h.ClientPort());
  EXPECT_EQ(other.ReadFrame(), (Bytes{3, 0, 0}));
  h.AdvanceAndSettle(2000);
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kDisconnect, 1)), 0u);
  h.AdvanceAndSettle(1);
  EXPECT_TRUE(h.WaitForEvent(ClientEvent(ec::kDisconnect, 1)));
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kDisconnect, 2)), 0u);
}

TEST(Listener, AcceptedConnectionsSendWithoutDelayAsTheListeningSocketDoes) {
  ListenerHarness h;
  std::atomic<int> noDelay{-1};
  h.onClientConnect = [&](int slot) {
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(h.SlotSocket(slot), IPPROTO_TCP, TCP_NODELAY, &value, &size) == 0) noDelay = value;
  };
  h.Start();
  TestClient client(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1)));
  EXPECT_GT(noDelay.load(), 0);
}

TEST(Listener, TwoFramesInOneSendCloseTheConnection) {
  ListenerHarness h;
  h.Start();
  TestClient client(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1)));
  Bytes two = FrameOf(10);
  const Bytes second = FrameOf(10);
  two.insert(two.end(), second.begin(), second.end());
  client.Send(two);
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kDisconnect, 1)));
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kPacket, 1)), 0u);
  EXPECT_EQ(h.Closes(CloseReason::kProtocol), 1u);
  EXPECT_EQ(client.ReadFrame(), (Bytes{3, 0, 0}));
  EXPECT_TRUE(client.ClosedByPeer());
}

TEST(Listener, InputAfterAFinalAnswerClosesAndSilenceClosesAfterThreeSeconds) {
  ListenerHarness h;
  h.awaitAfterPacket = false;
  h.Start();
  TestClient talker(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1)));
  talker.Send(FrameOf(10));
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kPacket, 1)));
  talker.Send(FrameOf(10));  // out of turn
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kDisconnect, 1)));
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kPacket, 1)), 1u);
  EXPECT_EQ(h.Closes(CloseReason::kProtocol), 1u);

  TestClient quiet(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1), 2));
  quiet.Send(FrameOf(10));
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kPacket, 1), 2));
  h.AdvanceAndSettle(3000);
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kDisconnect, 1)), 1u);
  h.AdvanceAndSettle(1);
  EXPECT_TRUE(h.WaitForEvent(ClientEvent(ec::kDisconnect, 1), 2));
}

// While the daemon owes a client its answer (here: held, with the client's
// next packet already expected) the client's own limits do not run: [adv]
// ReplyWait bounds the debt, after which the daemon is told to answer and the
// client's limit starts. Input meanwhile is out of turn.
TEST(Listener, AClientOwedAnAnswerWaitsForItNotForItsIdleLimit) {
  ListenerHarness h;
  h.oweAfterPacket = true;
  h.settings.ReplyWait = 30;  // longer than the 15-s next-packet limit
  h.Start();
  TestClient waiting(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1)));
  waiting.Send(FrameOf(10));
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kPacket, 1)));
  h.AdvanceAndSettle(15001);
  h.AdvanceAndSettle(14999);
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kDisconnect, 1)), 0u) << "the client's limit ran while the daemon owed";
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kReplyOverdue, 1)), 0u);
  h.AdvanceAndSettle(1);
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kReplyOverdue, 1)));
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kDisconnect, 1)), 0u);
  h.AdvanceAndSettle(15000);
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kDisconnect, 1)), 0u);
  h.AdvanceAndSettle(1);
  EXPECT_TRUE(h.WaitForEvent(ClientEvent(ec::kDisconnect, 1)));
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kReplyOverdue, 1)), 1u);

  TestClient impatient(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1), 2));
  impatient.Send(FrameOf(10));
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kPacket, 1), 2));
  impatient.Send(FrameOf(10));
  EXPECT_TRUE(h.WaitForEvent(ClientEvent(ec::kDisconnect, 1), 2));
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kPacket, 1)), 2u);
}

// Between turns an entry keeps at most a partial frame: a frame longer than
// any the dialogue uses is let go once handled, and a closed connection's entry
// keeps nothing of its frames for the table's life.
TEST(Listener, AnEntryKeepsNoLargeFrameBetweenTurns) {
  ListenerHarness h;
  std::map<int, std::atomic<size_t>> seen;  // slot connecting -> bytes slot 1 keeps then
  seen[1] = 0;
  seen[2] = 0;
  h.onClientConnect = [&](int slot) { seen[slot] = h.SlotFrameBytes(1); };
  h.Start();
  auto first = std::make_unique<TestClient>(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1)));
  first->Send(FrameOf(4000));
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kPacket, 1)));
  ASSERT_EQ(h.ClientPackets().back().size(), 4000u);
  TestClient second(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 2)));
  EXPECT_LE(seen[2].load(), kClientFrameLimit) << "the 4000-byte frame was let go after its turn";

  first->Send(FrameOf(200));
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kPacket, 1), 2));
  first.reset();
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kDisconnect, 1)));
  TestClient third(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1), 2));
  EXPECT_EQ(seen[1].load(), 0u) << "the closed connection's entry keeps no frame";
}

TEST(Listener, CloseRequestIsCarriedOutWithTheDisconnectEvent) {
  ListenerHarness h;
  h.closeAfterPacket = true;
  h.Start();
  TestClient client(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1)));
  client.Send(FrameOf(10));
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kDisconnect, 1)));
  const std::vector<TransportEvent> events = h.Events();
  const auto packet = std::find(events.begin(), events.end(), ClientEvent(ec::kPacket, 1));
  const auto disconnect = std::find(events.begin(), events.end(), ClientEvent(ec::kDisconnect, 1));
  EXPECT_LT(packet, disconnect);
  EXPECT_EQ(client.ReadFrame(), (Bytes{3, 0, 0}));
  EXPECT_TRUE(client.ClosedByPeer());
}

TEST(Listener, FourthConnectionFromOneAddressIsRefusedWithItsLogLine) {
  ListenerHarness h;
  h.Start();
  h.AdvanceAndSettle(3001);  // past the report spacing that starts with the thread
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 1; i <= 3; ++i) {
    clients.push_back(std::make_unique<TestClient>(h.ClientPort()));
    ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, i)));
  }
  TestClient fourth(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kRefusedTooMany, 4)));
  EXPECT_TRUE(h.WaitForLog("Connection refused: too many sessions for address (IP=127.0.0.1)"));
  EXPECT_TRUE(fourth.ClosedByPeer());
  // A second refusal within 3 seconds goes unreported.
  TestClient fifth(h.ClientPort());
  EXPECT_TRUE(fifth.ClosedByPeer());
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kRefusedTooMany, 4)), 1u);
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kConnect, 4)), 0u);
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kDisconnect, 4)), 0u);
}

TEST(Listener, BlacklistedAddressIsRefusedAndReported) {
  ListenerHarness h;
  h.blacklist.Add("10.*, 127.0.0.*");
  h.Start();
  h.AdvanceAndSettle(3001);
  TestClient client(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kRefusedBlocked, 1)));
  EXPECT_TRUE(h.WaitForLog("Connection refused: address is currently blacklisted (IP=127.0.0.1)"));
  EXPECT_TRUE(client.ClosedByPeer());
}

TEST(Listener, ServiceSwitchedOffClosesNewClientsButKeepsOpenOnes) {
  ListenerHarness h;
  h.Start();
  TestClient open(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1)));
  EXPECT_EQ(open.ReadFrame(), (Bytes{3, 0, 0}));
  h.settings.ServerEnabled = false;
  TestClient refused(h.ClientPort());
  EXPECT_TRUE(refused.ClosedByPeer());
  open.Send(FrameOf(12));
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kPacket, 1)));
  // The refused connection took entry 2 for a moment and left no event behind.
  for (const TransportEvent& event : h.Events()) {
    EXPECT_FALSE(event.channel == EventChannel::Client && event.param == 2) << event.code;
  }
}

TEST(Listener, WorldServerFramesArriveTogetherAndALengthOfZeroCloses) {
  ListenerHarness h;
  h.Start();
  TestClient world(h.ServerPort());
  ASSERT_TRUE(h.WaitForEvent(ServerEvent(ec::kConnect, 1)));
  const Bytes a = FrameOf(3, 1), b = FrameOf(700, 2), c = FrameOf(9, 3);
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  world.Send(all);
  ASSERT_TRUE(h.WaitForEvent(ServerEvent(ec::kPacket, 1), 3));
  EXPECT_EQ(h.ServerPackets(), (std::vector<Bytes>{a, b, c}));
  // World servers have no idle limit.
  h.AdvanceAndSettle(60000);
  EXPECT_EQ(h.CountEvents(ServerEvent(ec::kDisconnect, 1)), 0u);
  world.Send(Bytes{0, 0, 7});
  ASSERT_TRUE(h.WaitForEvent(ServerEvent(ec::kDisconnect, 1)));
  EXPECT_TRUE(world.ClosedByPeer());
}

TEST(Listener, WorldFramesTheSocketCannotTakeWaitWithoutHoldingAnyoneUp) {
  ListenerHarness h;
  std::vector<Bytes> sent;  // to the world server in entry 1, in order
  h.onServerPacket = [&](int slot) {
    const Bytes& waiting = h.ServerSlot(slot).Server.SendBuffer;
    // Entry 1: fill its socket and leave three frames waiting behind it.
    // Entry 2 never reads: send until the link is given up.
    int behind = 0;
    for (int n = 0; n < 10000 && behind < 3; ++n) {
      const Bytes frame = FrameOf(4000, static_cast<uint8_t>(n));
      if (!h.Sender().SendToServer(slot, Bytes(frame.begin() + 2, frame.end()))) break;
      if (slot == 1) sent.push_back(frame);
      if (slot == 1 && !waiting.empty()) ++behind;
    }
  };
  h.Start();
  TestClient late(h.ServerPort());
  ASSERT_TRUE(h.WaitForEvent(ServerEvent(ec::kConnect, 1)));
  TestClient deaf(h.ServerPort());
  ASSERT_TRUE(h.WaitForEvent(ServerEvent(ec::kConnect, 2)));
  late.Send(FrameOf(3, 2));
  ASSERT_TRUE(h.WaitForEvent(ServerEvent(ec::kPacket, 1)));
  deaf.Send(FrameOf(3, 2));
  ASSERT_TRUE(h.WaitForEvent(ServerEvent(ec::kDisconnect, 2)));
  EXPECT_TRUE(h.WaitForLog("Send buffer full, world server link closed (IP=127.0.0.1)"));
  // Nothing waited on either world server: a client is served meanwhile.
  TestClient client(h.ClientPort());
  EXPECT_EQ(client.ReadFrame(), (Bytes{3, 0, 0}));
  // The late reader gets every frame, whole and in order, and keeps its link.
  for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(late.ReadFrame(), sent[i]) << i;
  h.AdvanceAndSettle(0);
  EXPECT_EQ(h.CountEvents(ServerEvent(ec::kDisconnect, 1)), 0u);
}

// A burst of tiny world frames (each may be a database write) is handed over
// a bounded number per pass, in order, so that the link never takes a pass
// from everyone else.
TEST(Listener, WorldFramesAreHandedOverABoundedNumberPerPass) {
  ListenerHarness h;
  std::vector<uint64_t> passOfFrame;  // listener thread only, read after the last event
  h.onServerPacket = [&](int) { passOfFrame.push_back(h.Passes()); };
  h.Start();
  TestClient world(h.ServerPort());
  ASSERT_TRUE(h.WaitForEvent(ServerEvent(ec::kConnect, 1)));
  constexpr size_t kFrames = 1000;
  Bytes burst;
  for (size_t i = 0; i < kFrames; ++i) {
    const Bytes frame = FrameOf(7, static_cast<uint8_t>(i));
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  world.Send(burst);  // 7,000 bytes: one receive
  ASSERT_TRUE(h.WaitForEvent(ServerEvent(ec::kPacket, 1), kFrames));
  const std::vector<Bytes> packets = h.ServerPackets();
  ASSERT_EQ(packets.size(), kFrames);
  for (size_t i = 0; i < kFrames; ++i) ASSERT_EQ(packets[i], FrameOf(7, static_cast<uint8_t>(i))) << i;
  std::map<uint64_t, size_t> perPass;
  for (const uint64_t pass : passOfFrame) ++perPass[pass];
  size_t most = 0;
  for (const auto& [pass, frames] : perPass) most = std::max(most, frames);
  EXPECT_LE(most, kWorldFramesPerPass);
  EXPECT_GE(perPass.size(), kFrames / kWorldFramesPerPass);
  EXPECT_EQ(h.CountEvents(ServerEvent(ec::kDisconnect, 1)), 0u);
}

TEST(Listener, TicksAfterMoreThanTenSeconds) {
  ListenerHarness h;
  h.Start();
  const TransportEvent tick{EventChannel::Thread, ec::kTimerTick, 0};
  h.AdvanceAndSettle(10000);
  EXPECT_EQ(h.CountEvents(tick), 0u);
  h.AdvanceAndSettle(1);
  EXPECT_TRUE(h.WaitForEvent(tick));
  h.AdvanceAndSettle(10001);
  EXPECT_TRUE(h.WaitForEvent(tick, 2));
}

TEST(Listener, FullTableSwitchesAntiDosModeOnOnce) {
  ListenerHarness h;
  h.settings.AntiDos = true;
  h.settings.MaxConnectionsPerIP = 100;
  h.Start();
  std::vector<std::unique_ptr<TestClient>> clients;
  ASSERT_TRUE(h.FillClientTable(clients));
  TestClient waiting(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kAntiDosOn, 1)));
  EXPECT_TRUE(h.WaitForLog("Attention! AntiDOS mode!"));
  h.AdvanceAndSettle(0);
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kAntiDosOn, 1)), 1u);
  EXPECT_EQ(h.stats.antiDosSwitches.load(), 1u);
  EXPECT_EQ(h.stats.clientTableFullMs.load(), 0u);  // no time has passed on the clock yet
  // Anti-DOS limits: idle clients go after 2 s, not 5.
  h.AdvanceAndSettle(2000);
  EXPECT_EQ(h.stats.clientTableFullMs.load(), 2000u) << "the full table's time is counted as it passes";
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kDisconnect, 55)), 0u);
  h.AdvanceAndSettle(1);
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kDisconnect, 55)));
  // The waiting client gets the first free entry; while the mode lasts its
  // address may hold no second connection, and that refusal is not reported.
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1), 2));
  h.AdvanceAndSettle(1001);
  TestClient second(h.ClientPort());
  EXPECT_TRUE(second.ClosedByPeer());
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kConnect, 2)), 1u);
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kRefusedTooMany, 2)), 0u);
}

// Holds a listening socket on a free loopback port, as another program would.
class BusyPort {
 public:
  BusyPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~BusyPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Listener, BusyClientPortIsReportedAndLeavesWorldServersUnserved) {
  BusyPort busy;
  ListenerHarness h;
  h.settings.ServerExPort = busy.port();
  h.StartWithoutWaiting();
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kBindError, 10048)));
  EXPECT_TRUE(h.WaitForLog("ServerEx: address already in use (10048)"));
  EXPECT_TRUE(h.WaitForEvent(ServerEvent(ec::kReady, 0)));
  EXPECT_TRUE(h.WaitForLog("Server ready on port 0"));
  h.Stop();
  EXPECT_FALSE(h.ListenerRunning());
  EXPECT_NE(h.ServerPort(), 0);  // bound, but nobody serves it
}

// A port bound but not listening would be reported ready and serve nobody:
// a failed listen is a failed bind.
TEST(Listener, AFailedListenIsReportedAsABindErrorAndNothingIsReadyOnThatPort) {
  int port = 0;
  {
    BusyPort probe;  // a port free a moment ago
    port = probe.port();
  }
  test::FailListenOnPort(port, EADDRINUSE);
  ListenerHarness h;
  h.settings.ServerExPort = port;
  h.StartWithoutWaiting();
  const bool reported = h.WaitForEvent(ClientEvent(ec::kBindError, SocketErrorCode(EADDRINUSE)));
  test::FailListenOnPort(-1, 0);
  ASSERT_TRUE(reported);
  EXPECT_TRUE(h.WaitForLog("ServerEx: address already in use (10048)"));
  h.Stop();
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kReady, 0)), 0u);
  EXPECT_EQ(h.ClientPort(), 0);
}

TEST(Listener, TheTablesSizeIsTheSettingsNotAConstant) {
  ListenerHarness h;
  h.settings.MaxConnectionsPerIP = 100;
  h.SizeTables(3, 1);
  h.Start();
  std::vector<std::unique_ptr<TestClient>> clients;
  ASSERT_TRUE(h.FillClientTable(clients));
  EXPECT_EQ(clients.size(), 3u);
  TestClient waiting(h.ClientPort());  // the fourth waits for a free entry
  h.AdvanceAndSettle(0);
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kConnect, 4)), 0u);
  clients[1].reset();
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 2), 2));
  EXPECT_EQ(waiting.ReadFrame(), (Bytes{3, 0, 0}));
  TestClient world(h.ServerPort());
  ASSERT_TRUE(h.WaitForEvent(ServerEvent(ec::kConnect, 1)));
  TestClient secondWorld(h.ServerPort());  // one world-server entry: it waits
  h.AdvanceAndSettle(0);
  EXPECT_EQ(h.CountEvents(ServerEvent(ec::kConnect, 2)), 0u);
}

TEST(Listener, BusyWorldServerPortStopsEverything) {
  BusyPort busy;
  ListenerHarness h;
  h.settings.ServerPort = busy.port();
  h.StartWithoutWaiting();
  ASSERT_TRUE(h.WaitForEvent(ServerEvent(ec::kBindError, 10048)));
  EXPECT_TRUE(h.WaitForLog("Server: address already in use (10048)"));
  h.Stop();
  EXPECT_EQ(h.ClientPort(), 0);
  EXPECT_EQ(h.CountEvents(ClientEvent(ec::kReady, 0)), 0u);
}

}  // namespace
}  // namespace korvex
