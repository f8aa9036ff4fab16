// The transport's default protocol handlers: a new client gets its session and
// a genuine Init packet; the tick refreshes the uptime panel.
#include "net/basic_handlers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/random.h"
#include "support/fake_clock.h"
#include "tools/client/init_packet.h"

namespace korvex {
namespace {

// These bytes key the session cipher and also decode the Init frame, whose `blowfishKey` must
// match them exactly.
const Bytes kClientKey = {0x6b, 0x60, 0xcb, 0x5b, 0x82, 0xce, 0x90, 0xb1,
                          0xcc, 0x2b, 0x6c, 0x55, 0x6c, 0x6c, 0x6c, 0x6c};

class BasicHandlersTest : public ::testing::Test {
 protected:
  // The envelope member dereferences `keys_` when each fixture is built, so the keys must exist
  // before the first test object.
  static void SetUpTestSuite() {
    keys_ = new SessionKeys;
    KeyClientCipher(*keys_, kClientKey);
    ASSERT_TRUE(GenerateSessionRsaKeys(*keys_));
  }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }

  // Entry 2 sends on one end of a connected pair, and the test reads the frame from `peer`.
  BasicHandlersTest() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    tables.Clients[2].Socket = fds[0];
    tables.Clients[2].InUse = true;
    peer = fds[1];
  }
  ~BasicHandlersTest() override {
    ::close(tables.Clients[2].Socket);
    ::close(peer);
  }

  static SessionKeys* keys_;
  test::FakeClock clock;
  OperatorView view;
  EventLog log{clock, view};
  TSettings settings;
  SeededRandom random{5};
  SlotTables tables;
  FrameSender sender{tables, log};
  ClientEnvelope envelope{*keys_, settings, log, random};
  // Declared after `clock`, so it captures the clock's starting tick for the handlers' uptime.
  uint64_t startTick = clock.tick;
  BasicTransportHandlers handlers{tables, envelope, sender, view, clock, startTick};
  int peer = -1;
};

SessionKeys* BasicHandlersTest::keys_ = nullptr;

TEST_F(BasicHandlersTest, ConnectStartsTheSessionAndSendsInit) {
  TClient& client = tables.Clients[2].Client;
  client.Account = "previous";
  client.LoggedIn = false;
  // Advancing the clock makes the connect tick differ from the start tick, so the check on
  // `ConnectTick` proves it was taken at connect time.
  clock.Advance(250);
  handlers.InitSession(2);
  ASSERT_TRUE(SendPending(tables.Clients[2].Socket, tables.Clients[2].Output));  // as the listener does next

  Bytes frame(512);
  const ssize_t got = ::recv(peer, frame.data(), frame.size(), MSG_DONTWAIT);
  ASSERT_EQ(got, 186);
  frame.resize(static_cast<size_t>(got));
  const client::InitPacket init = client::DecodeInit(frame, kClientKey);
  EXPECT_EQ(init.sessionId, client.SessionId);
  EXPECT_EQ(init.modulus, keys_->loginKey.Modulus());
  EXPECT_EQ(init.blowfishKey, kClientKey);
  // Starting the session clears the account left from the entry's earlier client.
  EXPECT_TRUE(client.Account.empty());
  EXPECT_EQ(client.ConnectTick, clock.tick);
  EXPECT_TRUE(client.AwaitMore);  // the client speaks next
}

TEST_F(BasicHandlersTest, TickRefreshesTheUptime) {
  // 26 h 3 m is 1563 minutes, or 93780000 ms, which the panel must show as 1 d 02 h 03 m.
  clock.Advance(((24 + 2) * 60 + 3) * 60000u);
  handlers.Timer();
  EXPECT_EQ(view.Status(StatusPanel::Uptime), "Uptime: 1 d 02 h 03 m ");
}

}  // namespace
}  // namespace korvex
