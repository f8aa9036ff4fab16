// The whole transport on the test's thread: the main loop serves the listener's
// sockets and runs the dispatcher and the basic handlers, with a client on
// loopback; and a front end that pumps the loop from inside its own turn.
#include "net/transport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <memory>
#include <thread>
#include <vector>

#include "base/random.h"
#include "listener_harness.h"
#include "tools/client/init_packet.h"

namespace korvex {
namespace {

class StopOnLine final : public OperatorViewObserver {
 public:
  StopOnLine(MainLoop& loop, std::string line) : loop_(loop), line_(std::move(line)) {}
  void OnPaneLine(const PaneLine& line) override {
    if (std::this_thread::get_id() != runner) elsewhere = true;
    if (line.text == line_) loop_.Stop();
  }
  void OnStatusChanged(StatusPanel panel, const std::string& text) override {
    if (panel == StatusPanel::Served) served = text;
  }
  std::string served;
  std::thread::id runner = std::this_thread::get_id();
  bool elsewhere = false;  // a line was reported from another thread

 private:
  MainLoop& loop_;
  std::string line_;
};

// The transport's pieces for one test, on loopback with free ports, in debug
// mode (each disconnect is logged with the session's time).
struct TransportRig {
  TransportRig() {
    settings.ServerPort = 0;
    settings.ServerExPort = 0;
    settings.ServerEnabled = true;
    settings.DebugMode = true;
    KeyClientCipher(keys, clientKey);
    keysMade = GenerateSessionRsaKeys(keys);
  }
  test::SharedFakeClock clock;
  SeededRandom random{3};
  TSettings settings;
  OperatorView view;
  EventLog log{clock, view};
  SlotTables slots;
  MainLoop loop;
  uint32_t served = 0;
  const uint64_t startTick = clock.TickMs();
  const Bytes clientKey = Bytes(16, 0x42);
  SessionKeys keys;
  bool keysMade = false;
  Transport transport{TransportDeps{slots, loop, settings, log, view, clock, random, keys, served, startTick}};
  EmptyAddressBlacklist blacklist;
};

TEST(Transport, TheMainLoopServesTheListenerOnItsOwnThreadUntilItStops) {
  TransportRig rig;
  ASSERT_TRUE(rig.keysMade);
  MainLoop& loop = rig.loop;
  OperatorView& view = rig.view;
  Transport& transport = rig.transport;
  SlotTables& slots = rig.slots;
  const Bytes& clientKey = rig.clientKey;
  const uint32_t& served = rig.served;
  EmptyAddressBlacklist& blacklist = rig.blacklist;

  StopOnLine stopOnReady(loop, "ServerEx ready on port 0");
  view.SetObserver(&stopOnReady);
  transport.StartListener(blacklist, "127.0.0.1");
  loop.Run();
  EXPECT_EQ(view.Pane().size(), 2u);  // both ports ready, world-server port first
  EXPECT_EQ(view.Pane()[0].text, "Server ready on port 0");
  EXPECT_FALSE(stopOnReady.elsewhere);

  // The client reads its Init packet and goes; the disconnect, run on this
  // thread, shows the session's time in debug mode.
  StopOnLine stopOnClose(loop, "Client.Tick: 0");
  view.SetObserver(&stopOnClose);
  uint32_t sessionId = 0;
  std::thread client([&] {
    test::TestClient connection(transport.ListenerInUse()->ClientPort());
    try {
      sessionId = client::DecodeInit(connection.ReadFrame(), clientKey).sessionId;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "no Init packet: " << e.what();
    }
  });
  loop.Run();
  client.join();
  EXPECT_EQ(stopOnClose.served, "Served: 1");
  EXPECT_FALSE(stopOnClose.elsewhere);
  EXPECT_EQ(served, 1u);

  // A client now waits for a loop that does not run; stopping takes the
  // listener out of the loop.
  test::TestClient late(transport.ListenerInUse()->ClientPort());
  transport.StopListener();
  EXPECT_FALSE(transport.ListenerInUse()->Running());
  EXPECT_EQ(slots.Clients[1].Client.SessionId, sessionId);
}

// Answers the connect with the Init packet and owes every packet its answer,
// as a client waiting for a world's play answer is owed it.
class OwingHandlers final : public TransportHandlers {
 public:
  OwingHandlers(Transport& transport, SlotTables& slots, const Clock& clock)
      : transport_(transport), slots_(slots), clock_(clock) {}
  void InitSession(int slot) override {
    transport_.Envelope().SendInit(slots_.Clients[slot].Client,
                                   [this, slot](const Bytes& frame) { transport_.Sender().SendFrameToClient(slot, frame); },
                                   clock_.TickMs());
  }
  void ClientPacket(int slot) override {
    ++packets;
    slots_.Clients[slot].ReplyOwed = true;
    slots_.Clients[slot].ReplyOwedSince = clock_.TickMs();
  }
  void ServerConnect(int) override {}
  void ServerDisconnect(int) override {}
  void ServerPacket(int) override {}
  void Timer() override {}
  int packets = 0;

 private:
  Transport& transport_;
  SlotTables& slots_;
  const Clock& clock_;
};

// One turn as a front end runs it: the loop's descriptors beside its own, a
// wait, then the loop serves what is ready.
void FrontEndTurn(MainLoop& loop, int waitMs) {
  std::vector<pollfd> fds;
  const int limit = loop.PrepareWait(fds);
  ::poll(fds.data(), fds.size(), limit >= 0 && limit < waitMs ? limit : waitMs);
  loop.ServeWait(fds);
}

// The terminal window's pager pumps the loop while the window's own turn is
// between its wait and its serving. A client whose packet that outer wait saw
// has been served by the inner turns and now waits for its answer: the outer
// serving must not take it for input out of turn and close it.
TEST(Transport, TurnsPumpedFromInsideATurnLeaveItNothingStale) {
  TransportRig rig;
  ASSERT_TRUE(rig.keysMade);
  OwingHandlers handlers(rig.transport, rig.slots, rig.clock);
  rig.transport.SetHandlers(handlers);
  rig.transport.StartListener(rig.blacklist, "127.0.0.1");
  const Listener* listener = rig.transport.ListenerInUse();
  for (int i = 0; i < 100 && listener->ClientPort() == 0; ++i) FrontEndTurn(rig.loop, 10);
  ASSERT_NE(listener->ClientPort(), 0);

  test::TestClient client(listener->ClientPort());
  for (int i = 0; i < 100 && rig.served == 0; ++i) FrontEndTurn(rig.loop, 10);
  ASSERT_EQ(rig.served, 1u);
  ASSERT_FALSE(client.ReadFrame().empty());  // the Init packet
  client.Send(test::FrameOf(20));

  // The window's turn: its wait sees the packet ...
  std::vector<pollfd> outer;
  rig.loop.PrepareWait(outer);
  ASSERT_GT(::poll(outer.data(), outer.size(), 1000), 0);
  // ... a key opens the pager, which pumps the loop until the pager ends ...
  for (int i = 0; i < 100 && handlers.packets == 0; ++i) FrontEndTurn(rig.loop, 10);
  ASSERT_EQ(handlers.packets, 1);
  // ... and the window's turn goes on.
  rig.loop.ServeWait(outer);
  FrontEndTurn(rig.loop, 10);

  EXPECT_TRUE(rig.slots.Clients[1].InUse);
  for (const PaneLine& line : rig.view.Pane()) EXPECT_EQ(line.text.rfind("Client.Tick", 0), std::string::npos) << line.text;
  rig.transport.StopListener();
}

// Counts what a daemon's handlers would see of the connections.
class CountingHandlers final : public TransportHandlers {
 public:
  explicit CountingHandlers(SlotTables& slots) : slots_(slots) {}
  void InitSession(int slot) override { connectionIds.push_back(slots_.Clients[slot].ConnectionId); }
  void ClientPacket(int) override {}
  void ServerConnect(int) override { ++worldConnects; }
  void ServerDisconnect(int) override { ++worldDisconnects; }
  void ServerPacket(int) override {}
  void Timer() override {}
  std::vector<uint64_t> connectionIds;
  int worldConnects = 0;
  int worldDisconnects = 0;

 private:
  SlotTables& slots_;
};

// True when nothing listens on the loopback port.
bool Refused(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
  ::close(fd);
  return refused;
}

// A standby that stops serving closes every connection, each through its
// handlers as ever, and both ports, while the loop goes on; started again it
// listens anew and its connection ids go on from the last listener's, so a
// late answer for a closed connection never matches a new one.
TEST(Transport, StopServingClosesEverythingAndStartingAgainListensAnew) {
  TransportRig rig;
  CountingHandlers handlers(rig.slots);
  rig.transport.SetHandlers(handlers);
  const auto pumpUntil = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) rig.loop.RunOnce(10);
    return done();
  };
  rig.transport.StartListener(rig.blacklist, "127.0.0.1");
  const Listener* listener = rig.transport.ListenerInUse();
  ASSERT_TRUE(pumpUntil([&] { return listener->ClientPort() != 0; }));
  const uint16_t clientPort = listener->ClientPort();
  const uint16_t worldPort = listener->ServerPort();

  test::TestClient client(clientPort);
  test::TestClient world(worldPort);
  ASSERT_TRUE(pumpUntil([&] { return handlers.connectionIds.size() == 1 && handlers.worldConnects == 1; }));
  EXPECT_EQ(rig.transport.ClientsConnected(), 1);

  // The client port alone: the connected client stays, a new one is refused.
  rig.transport.CloseClientPort();
  EXPECT_TRUE(Refused(clientPort));
  EXPECT_FALSE(Refused(worldPort));
  rig.loop.RunOnce(10);
  EXPECT_EQ(rig.transport.ClientsConnected(), 1);
  EXPECT_TRUE(rig.transport.Serving());

  rig.transport.StopServing();
  EXPECT_FALSE(rig.transport.Serving());
  EXPECT_EQ(rig.transport.ClientsConnected(), 0);
  // Every world connection accepted (the probe of the open port among them) was closed through its handler.
  EXPECT_GE(handlers.worldConnects, 1);
  EXPECT_EQ(handlers.worldDisconnects, handlers.worldConnects);
  EXPECT_TRUE(client.ClosedByPeer());
  EXPECT_TRUE(world.ClosedByPeer());
  EXPECT_TRUE(Refused(worldPort));
  EXPECT_TRUE(std::any_of(rig.view.Pane().begin(), rig.view.Pane().end(),
                          [](const PaneLine& line) { return line.text.rfind("Client.Tick", 0) == 0; }))
      << "the client's disconnect was not handled";
  rig.loop.RunOnce(10);  // the loop goes on without a listener

  rig.transport.StartListener(rig.blacklist, "127.0.0.1");
  listener = rig.transport.ListenerInUse();
  ASSERT_TRUE(pumpUntil([&] { return listener->ClientPort() != 0; }));
  test::TestClient again(listener->ClientPort());
  ASSERT_TRUE(pumpUntil([&] { return handlers.connectionIds.size() == 2; }));
  EXPECT_GT(handlers.connectionIds[1], handlers.connectionIds[0]);
  rig.transport.StopListener();
}

}  // namespace
}  // namespace korvex
