// korvexd under hostile input on both ports (the sanitizer builds run the
// sanitized daemon): bounded streams of malformed and mutated frames,
// interleaved with clients that must still be served; the daemon stays up,
// keeps its listener and closes on SIGTERM as usual.
#include <gtest/gtest.h>
#include <signal.h>

#include <random>

#include "daemon_dir.h"
#include "support/hostile_streams.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

// Most hostile frames get no answer at all, so each such wait runs out; an
// answer that does come takes milliseconds.
constexpr auto kAnswerWait = 1000ms;

TEST(KorvexdHostileInput, StaysUpAndServesThroughHostileStreams) {
  test::DaemonDir d;
  ASSERT_TRUE(d.StartWithOneWorld("[adv]\nMaxConnectionsPerIP=100\n")) << d.Failure();
  test::ChildProcess& daemon = d.Daemon();
  const int clientPort = d.ClientPort();
  const int serverPort = d.WorldPort();

  // Between the streams, real logins: handshake, account check and the list.
  int served = 0;
  const auto wellBehavedClientIsServed = [&] {
    client::LoginClient good = d.NewClient(10s);
    EXPECT_EQ(good.Handshake().sessionId, good.SessionId());
    const client::LoginAnswer login = good.Login(test::DaemonDir::kAccount, test::DaemonDir::kPassword);
    ASSERT_TRUE(login.ok) << daemon.Output();
    const client::ServerList list = good.RequestServerList(login.ok->uid, login.ok->sessionId);
    ASSERT_EQ(list.worlds.size(), 1u);
    EXPECT_EQ(list.worlds[0].id, 1);
    ++served;
  };

  std::mt19937 streams(1216);
  test::HostileRunResult result;
  for (size_t length = 0; length <= 300; length += 7) {
    const test::HostileStream s = test::GuardMarkedStream(streams, length);
    ASSERT_NO_THROW(test::RunHostileStream(clientPort, s, result, kAnswerWait)) << s.name << '\n' << daemon.Output();
  }
  for (int i = 0; i < 200; ++i) {
    const test::HostileStream s = test::HostileClientStream(streams);
    ASSERT_NO_THROW(test::RunHostileStream(clientPort, s, result, kAnswerWait)) << s.name << '\n' << daemon.Output();
    if (i % 3 == 0) {
      const test::HostileStream w = test::HostileWorldStream(streams);
      ASSERT_NO_THROW(test::RunHostileStream(serverPort, w, result, kAnswerWait)) << w.name << '\n' << daemon.Output();
    }
    if (i % 20 == 0) {
      ASSERT_NO_THROW(wellBehavedClientIsServed()) << "after " << s.name << '\n' << daemon.Output();
    }
  }
  EXPECT_EQ(served, 10);
  EXPECT_FALSE(daemon.WaitForExit(0ms).has_value()) << daemon.Output();
  EXPECT_EQ(daemon.Output().find("Error in function 'ServerThread'"), std::string::npos) << daemon.Output();

  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.WaitForExit(20s), std::optional<int>(0)) << daemon.Output();
}

}  // namespace
}  // namespace korvex
