// World-server faults against the real korvexd: a native world server that
// vanishes while a client waits for its play answer, and one that vanishes
// right after granting. The waiting client gets no grant and is closed, the
// world's entry is free for its next connection, and every grant a client
// received is in the database.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/clock.h"
#include "daemon_dir.h"
#include "db/sqlite_database.h"
#include "session/packet.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using client::FrameConnection;
using test::DaemonDir;

class NativeWorldFaults : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(d.StartWithOneWorld("[log]\ndb=1\n")) << d.Failure(); }

  // A native world server from 127.0.0.1, bound to world 1 and greeted.
  std::unique_ptr<FrameConnection> ConnectWorld() {
    auto world = std::make_unique<FrameConnection>("127.0.0.1", d.WorldPort(), 5s);
    const FrameConnection::Received hello = world->ReceiveFrame(10s);
    EXPECT_EQ(hello.status, FrameConnection::Status::kFrame) << d.Daemon().Output();
    return world;
  }

  // A client logged in as alice that has asked for world 1 on another thread;
  // the world server's copy of the request is in `request`.
  struct PlayInFlight {
    std::unique_ptr<client::LoginClient> client;
    std::future<client::PlayAnswer> answer;
    Bytes request;
  };
  PlayInFlight AskToPlay(FrameConnection& world) {
    PlayInFlight p;
    p.client = std::make_unique<client::LoginClient>("127.0.0.1", d.ClientPort(), d.ClientOptions(20s));
    p.client->Handshake();
    const client::LoginAnswer login = p.client->Login(DaemonDir::kAccount, DaemonDir::kPassword);
    EXPECT_TRUE(login.ok) << d.Daemon().Output();
    if (!login.ok) return p;
    p.client->RequestServerList(login.ok->uid, login.ok->sessionId);
    client::LoginClient* c = p.client.get();
    p.answer = std::async(std::launch::async,
                          [c, uid = login.ok->uid, sid = login.ok->sessionId] { return c->RequestPlay(uid, sid, 1); });
    const FrameConnection::Received request = world.ReceiveFrame(10s);
    EXPECT_EQ(request.status, FrameConnection::Status::kFrame) << d.Daemon().Output();
    p.request = request.frame;
    return p;
  }

  // One value, selected "AS value".
  std::string Query(const std::string& sql) {
    SystemClock clock;
    SqliteDatabase db(d.Dir().File("korvex.db"), clock);
    ResultSet rows = db.Select(sql, {});
    return rows.Eof() ? "<no row>" : rows.AsText("value");
  }
  // The client may read its grant before the daemon has recorded it: bounded wait.
  std::string QueryUntil(const std::string& sql, const std::string& expected) {
    std::string value;
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      if ((value = Query(sql)) == expected) break;
      std::this_thread::sleep_for(20ms);
    }
    return value;
  }

  DaemonDir d;
};

TEST_F(NativeWorldFaults, VanishingMidPlayRequestGrantsNothingAndFreesTheEntryForTheNextGrant) {
  {
    auto world = ConnectWorld();
    PlayInFlight p = AskToPlay(*world);
    ASSERT_FALSE(HasFailure());
    ASSERT_GE(p.request.size(), 7u);
    EXPECT_EQ(p.request[2], 0x00) << "a play request";
    world->Close();
    // No answer will come from a world that is gone: the waiting client is refused at once.
    const client::PlayAnswer answer = p.answer.get();
    EXPECT_FALSE(answer.ok.has_value()) << d.Daemon().Output();
    ASSERT_TRUE(answer.fail.has_value()) << d.Daemon().Output();
    EXPECT_EQ(answer.fail->reason, 0x01);
  }
  EXPECT_TRUE(d.Daemon().WaitForOutput("Close connection from 127.0.0.1", 10s)) << d.Daemon().Output();
  EXPECT_EQ(Query("SELECT COUNT(*) AS value FROM korvex_log"), "0");
  EXPECT_NE(Query("SELECT last_world AS value FROM user_account WHERE account = 'alice'"), "1");

  // The entry was freed: the world's next connection binds, and a grant it
  // gives reaches the client and the database even when the world vanishes
  // right after giving it.
  auto world = ConnectWorld();
  EXPECT_FALSE(world->WaitForClose(500ms)) << d.Daemon().Output();
  PlayInFlight p = AskToPlay(*world);
  ASSERT_FALSE(HasFailure());
  ASSERT_GE(p.request.size(), 7u);
  const uint32_t uid =
      static_cast<uint32_t>(p.request[3] | p.request[4] << 8 | p.request[5] << 16 | p.request[6] << 24);
  Bytes grant;
  WriteH(grant, 2 + 1 + 4 + 4);
  WriteC(grant, 0x00);
  WriteD(grant, uid);
  WriteD(grant, 0x5EED1234);
  world->SendRaw(grant);
  world->Close();
  const client::PlayAnswer answer = p.answer.get();
  ASSERT_TRUE(answer.ok) << d.Daemon().Output();
  EXPECT_EQ(answer.ok->playKey, 0x5EED1234u);
  EXPECT_EQ(static_cast<uint32_t>(answer.ok->uid), uid);

  EXPECT_EQ(QueryUntil("SELECT COUNT(*) AS value FROM korvex_log WHERE account = 'alice'", "1"), "1");
  EXPECT_EQ(Query("SELECT last_world AS value FROM user_account WHERE account = 'alice'"), "1");
  EXPECT_EQ(Query("SELECT last_ip AS value FROM user_account WHERE account = 'alice'"), "127.0.0.1");

  // Still serving, and nothing went wrong inside.
  auto again = ConnectWorld();
  EXPECT_FALSE(again->WaitForClose(500ms)) << d.Daemon().Output();
  EXPECT_EQ(d.Daemon().Output().find("Error in function"), std::string::npos) << d.Daemon().Output();
}

}  // namespace
}  // namespace korvex
