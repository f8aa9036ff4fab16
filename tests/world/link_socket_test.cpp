// The world-server port over real loopback sockets: the listener frames what
// simulated world servers of both dialects send, in bursts, and the link
// handlers answer through the transport's frame send.
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <mutex>

#include "daemon/world_frames.h"
#include "link_fixture.h"
#include "net/dispatch.h"
#include "net/fake_blacklist.h"
#include "net/frame_send.h"
#include "net/listener.h"
#include "world/link_messages.h"

namespace korvex::test {
namespace {

// Runs every listener event through the dispatcher and the link handlers on
// the listener thread while it waits, as the main thread would; the test
// thread reads shared state only under `mutex`.
class WorldPort final : public EventSink, public TransportHandlers {
 public:
  WorldPort() {
    settings.ServerPort = 0;
    settings.ServerExPort = 0;
    settings.ZarnIp = "127.0.0.2";
    TGameServer native;
    native.Id = 1;
    native.InnerIp = "127.0.0.1";
    TGameServer zarn;
    zarn.Id = 2;
    zarn.InnerIp = "127.0.0.2";
    registry.GameServers = {native, zarn};
  }
  ~WorldPort() override { listener.Stop(); }

  void Start() {
    listener.Start();
    for (int i = 0; i < 500 && listener.ServerPort() == 0; ++i) poll(nullptr, 0, 10);
    ASSERT_NE(listener.ServerPort(), 0);
  }

  void Deliver(const TransportEvent& event) override {
    std::lock_guard lock(mutex);
    dispatcher.Handle(event);
  }
  void InitSession(int) override {}
  void ClientPacket(int) override {}
  void ServerConnect(int slot) override { link.ServerConnect(slot); }
  void ServerDisconnect(int slot) override { link.ServerDisconnect(slot); }
  void ServerPacket(int slot) override { link.ServerPacket(slot); }
  void Timer() override {}

  std::mutex mutex;
  DbHarness h;
  TSettings settings;
  SeededRandom random{7};
  SlotTables tables;
  WorldRegistry registry{h.db, settings, h.log};
  FrameSender frames{tables, h.log};
  WorldFrameLink frameSender{frames, registry};
  TAuthUsers users;
  TAuthKeys keys{h.clock, random, 10};
  RecordingPlay play;
  WorldLink link{WorldLinkDeps{settings, h.log, h.view, tables, registry, users, keys, TestLinkKey(), h.db, play}};
  uint32_t served = 0;
  EventDispatcher dispatcher{DispatchDeps{tables, settings, h.log, h.view, h.clock, served}, *this};
  FakeBlacklist blacklist;
  Listener listener{tables, settings, blacklist, h.clock, *this, "127.0.0.1"};
};

constexpr int kWaitMs = 5000;

WorldSimOptions Native() { return WorldSimOptions{}; }

WorldSimOptions Zarn(const TSettings& settings) {
  WorldSimOptions options;
  options.dialect = WorldDialect::Zarn;
  options.initialKey = settings.ZarnInitialKey;
  options.auth.wantedId = 2;
  return options;
}

TEST(WorldLinkSockets, BothDialectsAtOnceWithBurstsKeepEveryFrameInOrder) {
  WorldPort port;
  port.Start();
  SeededRandom simRandom{99};
  WorldSimConnection native(Native(), simRandom);
  WorldSimConnection zarn(Zarn(port.settings), simRandom);
  ASSERT_TRUE(native.Connect("127.0.0.1", port.listener.ServerPort(), kWaitMs, "127.0.0.1"));
  ASSERT_TRUE(zarn.Connect("127.0.0.1", port.listener.ServerPort(), kWaitMs, "127.0.0.2"));
  ASSERT_TRUE(native.PumpUntil([](const WorldSimProtocol& p) { return p.Greeted(); }, kWaitMs));
  ASSERT_TRUE(zarn.PumpUntil([](const WorldSimProtocol& p) { return p.Authorised(); }, kWaitMs));
  EXPECT_EQ(zarn.Protocol().AuthText(), "#2 (Korvex)");

  // A native burst: forty players in, the first ten out again, then the list.
  std::vector<Bytes> burst;
  for (int uid = 1000; uid < 1040; ++uid) burst.push_back(NativePlayerIn(uid));
  for (int uid = 1000; uid < 1010; ++uid) burst.push_back(NativePlayerOut(uid));
  burst.push_back(NativePlayerList(2, {{"a", 2000}, {"b", 2001}}));
  ASSERT_TRUE(native.SendBurst(burst));
  ASSERT_TRUE(native.PumpUntil([](const WorldSimProtocol& p) { return p.PlayerListAnswer().has_value(); }, kWaitMs));
  EXPECT_EQ(*native.Protocol().PlayerListAnswer(), 2);

  // An emulator burst under the new key: players in game, one logout, and
  // key confirmations whose answers must come back in the order asked.
  int32_t key = 0;
  {
    std::lock_guard lock(port.mutex);
    key = port.keys.AddKey(3000, "zed", 0x1234, 2, 0);
  }
  std::vector<Bytes> zburst{ZarnPlayersInGame({"p1", "p2", "p3"}), ZarnPlayerLogout("p2")};
  for (int i = 0; i < 10; ++i) zburst.push_back(ZarnPlayerAuthRequest(i % 2 ? "zed" : "nobody", key, 3000, 0x1234));
  ASSERT_TRUE(zarn.SendBurst(zburst));
  ASSERT_TRUE(zarn.PumpUntil([](const WorldSimProtocol& p) { return p.KeyAnswers().size() == 10; }, kWaitMs));
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(zarn.Protocol().KeyAnswers()[i].first, i % 2 ? "zed" : "nobody");
    EXPECT_EQ(zarn.Protocol().KeyAnswers()[i].second, i % 2 == 1);
  }

  {
    std::lock_guard lock(port.mutex);
    const std::vector<TOnlineUser>& online = port.users.Users();
    ASSERT_EQ(online.size(), 30u + 2u + 2u);
    // Each player out after its player in: the first ten are gone, the rest stay.
    for (int uid = 1000; uid < 1040; ++uid) EXPECT_EQ(port.users.ServerOf(uid, ""), uid < 1010 ? -1 : 1) << uid;
    EXPECT_EQ(port.users.Count(1), 32);
    EXPECT_EQ(port.users.ServerOf(0, "p1"), 2);
    EXPECT_EQ(port.users.ServerOf(0, "p2"), -1);
    EXPECT_EQ(port.h.view.Status(StatusPanel::Servers), "Servers: 2");
  }

  // The emulator world goes away: its players go, the native one's stay.
  zarn.Close();
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    {
      std::lock_guard lock(port.mutex);
      gone = port.registry.GameServers[1].Slot == -1;
    }
    if (!gone) poll(nullptr, 0, 10);
  }
  ASSERT_TRUE(gone);
  std::lock_guard lock(port.mutex);
  EXPECT_EQ(port.users.Count(2), 0);
  EXPECT_EQ(port.users.Count(1), 32);
  EXPECT_EQ(port.h.view.Status(StatusPanel::Servers), "Servers: 1");
}

// A world server that stops reading: once a frame to it has been dropped for
// want of room, its link is marked for closing, and from that moment its
// world is served by nobody: a play request must not be routed to it.
TEST(WorldLinkSockets, AWorldWhoseLinkOverflowedServesNoPlayRequest) {
  WorldPort port;
  port.Start();
  SeededRandom simRandom{3};
  WorldSimConnection native(Native(), simRandom);
  ASSERT_TRUE(native.Connect("127.0.0.1", port.listener.ServerPort(), kWaitMs, "127.0.0.1"));
  ASSERT_TRUE(native.PumpUntil([](const WorldSimProtocol& p) { return p.Greeted(); }, kWaitMs));
  // From here the world server reads nothing.
  std::lock_guard lock(port.mutex);  // the listener waits meanwhile
  ASSERT_EQ(port.registry.ServingServer(0), 0);
  const int slot = port.registry.GameServers[0].Slot;
  ASSERT_GT(slot, 0);
  const Bytes big(4000, 0x33);
  for (int i = 0; i < 100000 && !port.tables.Servers[slot].CloseRequest; ++i) port.registry.SendToServer(big, 0);
  ASSERT_NE(port.h.LogText().find("Send buffer full, world server link closed"), std::string::npos);
  EXPECT_EQ(port.registry.ServingServer(0), -1);
  EXPECT_NE(port.registry.GameServers[0].Slot, -1);  // the link itself closes on the listener's next turn
}

TEST(WorldLinkSockets, ARefusedServerAuthIsClosedByTheDaemon) {
  WorldPort port;
  port.Start();
  SeededRandom simRandom{5};
  WorldSimOptions options = Zarn(port.settings);
  options.auth.wantedId = 9;
  WorldSimConnection zarn(options, simRandom);
  ASSERT_TRUE(zarn.Connect("127.0.0.1", port.listener.ServerPort(), kWaitMs, "127.0.0.2"));
  EXPECT_FALSE(zarn.PumpUntil([](const WorldSimProtocol&) { return false; }, kWaitMs));
  EXPECT_TRUE(zarn.Protocol().Refused());
  EXPECT_TRUE(zarn.PeerClosed());
}

}  // namespace
}  // namespace korvex::test
