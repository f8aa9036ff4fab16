// korvexd under hostile input on both ports (the sanitizer builds run the
// sanitized daemon): bounded streams of malformed and mutated frames,
// interleaved with clients that must still be served; the daemon stays up,
// keeps its listener and closes on SIGTERM as usual.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "daemon_dir.h"
#include "support/hostile_streams.h"
#include "support/http_client.h"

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

// The metrics endpoint under garbage, oversized and trickling requests and more
// connections than it takes: logins go on meanwhile, and once the hostile
// clients are gone a scrape is served and counts those logins.
TEST(KorvexdHostileInput, MetricsEndpointUnderHostileClientsCostsNoLogin) {
  test::DaemonDir d;
  const int metricsPort = test::FreeLoopbackPort();
  ASSERT_TRUE(d.StartWithOneWorld("[metrics]\nPort=" + std::to_string(metricsPort) + "\n")) << d.Failure();
  test::ChildProcess& daemon = d.Daemon();
  ASSERT_TRUE(daemon.WaitForOutput("Metrics ready", 5s)) << daemon.Output();
  int served = 0;
  const auto logIn = [&] {
    client::LoginClient good = d.NewClient(10s);
    good.Handshake();
    ASSERT_TRUE(good.Login(test::DaemonDir::kAccount, test::DaemonDir::kPassword).ok) << daemon.Output();
    ++served;
  };

  std::mt19937 bytes(1217);
  for (int i = 0; i < 60; ++i) {
    std::string garbage(1 + bytes() % 600, '\0');
    for (char& c : garbage) c = static_cast<char>(bytes());
    if (i % 3 == 0) garbage = "GET /metrics HTTP/1.1\r\nHost: x\r\nX: " + std::string(40000 + i, 'a') + "\r\n\r\n";
    test::HttpExchange(metricsPort, garbage, 500ms);
    if (i % 20 == 0) {
      ASSERT_NO_THROW(logIn());
    }
  }

  // More connections than the endpoint takes, from several addresses, half of
  // them trickling a request that never ends.
  std::vector<int> held;
  for (int i = 0; i < 40; ++i) {
    const int fd = test::ConnectLoopback(metricsPort, "127.0.2." + std::to_string(1 + i % 6));
    if (fd >= 0) held.push_back(fd);
  }
  for (int round = 0; round < 5; ++round) {
    for (size_t i = 0; i < held.size(); i += 2) ::send(held[i], "GET /me", 7, MSG_NOSIGNAL);
    ASSERT_NO_THROW(logIn());
  }
  for (int fd : held) ::close(fd);

  test::HttpReply scrape;
  for (int i = 0; i < 50 && scrape.status != 200; ++i) {
    std::this_thread::sleep_for(100ms);
    scrape = test::HttpGet(metricsPort, "/metrics");
  }
  ASSERT_EQ(scrape.status, 200) << scrape.head;
  EXPECT_EQ(test::SampleValue(scrape.body, R"(korvex_logins_total{outcome="success"})"), served);
  EXPECT_EQ(served, 8);
  EXPECT_FALSE(daemon.WaitForExit(0ms).has_value()) << daemon.Output();

  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.WaitForExit(20s), std::optional<int>(0)) << daemon.Output();
}

}  // namespace
}  // namespace korvex
