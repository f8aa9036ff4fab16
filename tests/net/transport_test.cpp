// The whole transport on the test's thread: the main loop serves the listener's
// sockets and runs the dispatcher and the basic handlers, with a client on loopback.
#include "net/transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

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

TEST(Transport, TheMainLoopServesTheListenerOnItsOwnThreadUntilItStops) {
  test::SharedFakeClock clock;
  SeededRandom random(3);
  TSettings settings;
  settings.ServerPort = 0;
  settings.ServerExPort = 0;
  settings.ServerEnabled = true;
  settings.DebugMode = true;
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
  Transport transport(TransportDeps{slots, loop, settings, log, view, clock, random, keys, served, startTick});
  EmptyAddressBlacklist blacklist;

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

}  // namespace
}  // namespace korvex
