// Hostile input on both ports of the real transport (listener thread, main
// loop on its own thread, the real envelope opening every client packet),
// interleaved with clients that must still get their Init packet: the
// listener stays up, every connection it took is released again.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "base/random.h"
#include "guard/guard_report.h"
#include "listener_harness.h"
#include "net/transport.h"
#include "support/hostile_streams.h"
#include "tools/client/connection.h"
#include "tools/client/init_packet.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

// Stands in for the dialogue: opens every client packet as the real handler
// does (guard packets included) and answers enciphered ones so that the turn
// passes back to the client; counts world-server connections.
class OpeningHandlers final : public TransportHandlers {
 public:
  OpeningHandlers(Transport& transport, SlotTables& slots, const SessionKeys& keys, const TSettings& settings,
                  EventLog& log, const Clock& clock)
      : transport_(transport), slots_(slots), keys_(keys), settings_(settings), log_(log), clock_(clock) {}

  void InitSession(int slot) override {
    transport_.Envelope().SendInit(slots_.Clients[slot].Client, Send(slot), clock_.TickMs());
  }
  void ClientPacket(int slot) override {
    TClient& client = slots_.Clients[slot].Client;
    const GuardPacketHook guard = [&](TClient& c, const Bytes& packet) {
      return GuardViewPacket(packet, c.Guard, keys_.guardCipher, settings_.ReportMagic, log_);
    };
    const OpenedPacket opened = transport_.Envelope().Open(client, client.Packet, guard);
    ++packets;
    if (opened.kind == OpenedKind::Enciphered) {
      client.LastOpcode = 0x07;  // so that guard-marked frames take the guard path next
      transport_.Envelope().s2c(Bytes{0x0B, 1, 2, 3, 4}, client, Send(slot), true, true, true);
    }
  }
  void ServerConnect(int) override { ++serverConnects; }
  void ServerDisconnect(int) override { ++serverDisconnects; }
  void ServerPacket(int slot) override {
    const Bytes& p = slots_.Servers[slot].Server.Packet;
    if (p.size() < 2 || (p[0] | p[1] << 8) != static_cast<int>(p.size())) ++badWorldPackets;
  }
  void Timer() override {}

  std::atomic<int> packets{0}, serverConnects{0}, serverDisconnects{0}, badWorldPackets{0};

 private:
  ClientFrameSend Send(int slot) {
    return [this, slot](const Bytes& frame) { transport_.Sender().SendFrameToClient(slot, frame); };
  }

  Transport& transport_;
  SlotTables& slots_;
  const SessionKeys& keys_;
  const TSettings& settings_;
  EventLog& log_;
  const Clock& clock_;
};

// Counts the client connections the dispatcher saw end (debug mode logs each).
class DisconnectCounter final : public OperatorViewObserver {
 public:
  void OnPaneLine(const PaneLine& line) override {
    if (line.text.rfind("Client.Tick: ", 0) == 0) ++disconnects;
    if (line.text.rfind("ServerEx ready", 0) == 0) ready = true;
  }
  void OnStatusChanged(StatusPanel panel, const std::string& text) override {
    if (panel == StatusPanel::Served) served = std::stoi(text.substr(text.find(' ') + 1));
  }
  std::atomic<int> disconnects{0};
  std::atomic<int> served{0};
  std::atomic<bool> ready{false};
};

TEST(HostileInput, ListenerSurvivesBoundedHostileStreamsAndReleasesEverySlot) {
  test::SharedFakeClock clock;
  SeededRandom random(11);
  TSettings settings;
  settings.ServerPort = 0;
  settings.ServerExPort = 0;
  settings.ServerEnabled = true;
  settings.DebugMode = true;
  settings.MaxConnectionsPerIP = 100;
  OperatorView view;
  EventLog log(clock, view);
  SlotTables slots;
  MainLoop loop;
  uint32_t served = 0;
  const uint64_t startTick = clock.TickMs();
  const Bytes clientKey(16, 0x42);
  SessionKeys keys;
  KeyClientCipher(keys, clientKey);
  ASSERT_TRUE(GenerateSessionRsaKeys(keys));
  KeyGuardCipher(keys.guardCipher, settings.GuardKey);
  Transport transport(TransportDeps{slots, loop, settings, log, view, clock, random, keys, served, startTick});
  OpeningHandlers handlers(transport, slots, keys, settings, log, clock);
  transport.SetHandlers(handlers);
  DisconnectCounter counter;
  view.SetObserver(&counter);
  EmptyAddressBlacklist blacklist;
  transport.StartListener(blacklist, "127.0.0.1");
  std::thread mainThread([&] { loop.Run(); });
  // However the test ends, the main loop stops before the listener is joined.
  struct Joiner {
    MainLoop& loop;
    std::thread& thread;
    Transport& transport;
    ~Joiner() {
      if (!thread.joinable()) return;  // the test ended them itself
      loop.Stop();
      thread.join();
      transport.StopListener();
    }
  } joiner{loop, mainThread, transport};
  for (int i = 0; i < 1000 && !counter.ready.load(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(counter.ready.load()) << "the client port never became ready";
  const int clientPort = transport.ListenerInUse()->ClientPort();
  const int serverPort = transport.ListenerInUse()->ServerPort();

  std::mt19937 streams(20261216);
  test::HostileRunResult result;
  int initsSeen = 0;
  const auto wellBehavedClientIsServed = [&] {
    client::FrameConnection good("127.0.0.1", clientPort, 2000ms);
    const auto init = good.ReceiveFrame(3000ms);
    ASSERT_EQ(init.status, client::FrameConnection::Status::kFrame);
    EXPECT_NO_THROW(client::DecodeInit(init.frame, clientKey));
    ++initsSeen;
  };
  // Every guard-marked length, then streams of every other kind on both ports.
  for (size_t length = 0; length <= 300; ++length) {
    const test::HostileStream s = test::GuardMarkedStream(streams, length);
    ASSERT_NO_THROW(test::RunHostileStream(clientPort, s, result)) << s.name;
    if (length % 50 == 0) {
      ASSERT_NO_FATAL_FAILURE(wellBehavedClientIsServed()) << "after " << s.name;
    }
  }
  for (int i = 0; i < 300; ++i) {
    const test::HostileStream s = test::HostileClientStream(streams);
    ASSERT_NO_THROW(test::RunHostileStream(clientPort, s, result)) << s.name;
    if (i % 3 == 0) {
      const test::HostileStream w = test::HostileWorldStream(streams);
      ASSERT_NO_THROW(test::RunHostileStream(serverPort, w, result)) << w.name;
    }
    if (i % 25 == 0) {
      ASSERT_NO_FATAL_FAILURE(wellBehavedClientIsServed()) << "after " << s.name;
    }
  }
  EXPECT_TRUE(transport.ListenerInUse()->Running());

  // Every connection the listener took is closed again: connects and
  // disconnects balance once the last close has been noticed.
  // The listener notices each close on its next pass; this waits for that, bounded.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline &&
         (counter.disconnects.load() != counter.served.load() ||
          handlers.serverDisconnects.load() != handlers.serverConnects.load())) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(counter.disconnects.load(), counter.served.load());
  EXPECT_EQ(handlers.serverDisconnects.load(), handlers.serverConnects.load());
  EXPECT_GT(handlers.packets.load(), 300);  // the guard-marked streams alone deliver 301 first frames
  EXPECT_EQ(handlers.badWorldPackets.load(), 0);
  EXPECT_EQ(initsSeen, 7 + 12);
  EXPECT_GT(result.connections, 600);

  loop.Stop();
  mainThread.join();
  transport.StopListener();
  for (int slot = 1; slot <= slots.ClientEntries(); ++slot) EXPECT_FALSE(slots.Clients[slot].InUse) << slot;
  for (int slot = 1; slot <= slots.ServerEntries(); ++slot) EXPECT_FALSE(slots.Servers[slot].InUse) << slot;
}

}  // namespace
}  // namespace korvex
