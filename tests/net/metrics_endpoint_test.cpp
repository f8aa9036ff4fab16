// The metrics endpoint on loopback with small limits: what it answers, and
// that hostile clients (oversized, trickling, too many) cost only their own
// connections while a scraper is still served.
#include "net/metrics_endpoint.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/http_client.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using test::HttpExchange;
using test::HttpGet;

class MetricsEndpointTest : public ::testing::Test {
 protected:
  void Start(MetricsEndpointLimits limits = {}) {
    endpoint = std::make_unique<MetricsEndpoint>(
        [this] {
          ++bodies;
          return std::string("demo_up 1\n");
        },
        limits);
    std::string error;
    ASSERT_TRUE(endpoint->Start("127.0.0.1", 0, error)) << error;
    port = endpoint->Port();
    ASSERT_NE(port, 0);
  }

  std::atomic<int> bodies{0};
  std::unique_ptr<MetricsEndpoint> endpoint;
  int port = 0;
};

TEST_F(MetricsEndpointTest, ServesMetricsToGetAndHeadAndNothingElse) {
  Start();
  const test::HttpReply get = HttpGet(port, "/metrics");
  EXPECT_EQ(get.status, 200) << get.head;
  EXPECT_EQ(get.body, "demo_up 1\n");
  EXPECT_NE(get.head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"), std::string::npos) << get.head;

  const test::HttpReply head = HttpExchange(port, "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");

  struct Case {
    const char* request;
    int status;  // 0: closed without an answer
  };
  const Case refused[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET /metrics/../etc HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 405},
      {"DELETE /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"GARBAGE\r\n\r\n", 0},
  };
  const int before = bodies.load();
  for (const Case& c : refused) EXPECT_EQ(HttpExchange(port, c.request).status, c.status) << c.request;
  EXPECT_EQ(bodies.load(), before);  // the figures were never asked for
}

TEST_F(MetricsEndpointTest, OversizedHeadersFailAndTheNextScrapeIsServed) {
  Start();
  const std::string huge = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(64 * 1024, 'a') + "\r\n\r\n";
  const test::HttpReply reply = HttpExchange(port, huge);
  EXPECT_NE(reply.status, 200);
  EXPECT_EQ(HttpGet(port, "/metrics").status, 200);
}

TEST_F(MetricsEndpointTest, TricklingClientIsCutAtTheEndOfItsLife) {
  MetricsEndpointLimits limits;
  limits.lifetimeMs = 300;
  Start(limits);
  const int fd = test::ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  // One byte of a request line every 50 ms keeps the idle limit from ever running out.
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  for (int i = 0; i < 40 && !closed; ++i) {
    if (::send(fd, "G", 1, MSG_NOSIGNAL) != 1) break;
    closed = test::WaitForClose(fd, 50ms);
  }
  if (!closed) closed = test::WaitForClose(fd, 1s);
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  ::close(fd);
  EXPECT_EQ(HttpGet(port, "/metrics").status, 200);
}

TEST_F(MetricsEndpointTest, ConnectionsBeyondTheLimitsAreTurnedAwayWhileOthersAreServed) {
  MetricsEndpointLimits limits;
  limits.maxConnections = 4;
  limits.perAddress = 2;
  Start(limits);
  std::vector<int> held;
  for (int i = 0; i < 2; ++i) held.push_back(test::ConnectLoopback(port, "127.0.0.1"));
  // A scrape from elsewhere goes through the endpoint's loop after both were taken.
  EXPECT_EQ(HttpExchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 5s, "127.0.0.2").status, 200);

  const int third = test::ConnectLoopback(port, "127.0.0.1");
  ASSERT_GE(third, 0);  // the kernel accepts; the endpoint closes it at once
  EXPECT_TRUE(test::WaitForClose(third, 2s));
  ::close(third);
  EXPECT_EQ(HttpExchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 5s, "127.0.0.2").status, 200);

  held.push_back(test::ConnectLoopback(port, "127.0.0.3"));
  held.push_back(test::ConnectLoopback(port, "127.0.0.3"));
  for (int fd : held) ASSERT_GE(fd, 0);
  // All four places taken: a fifth scraper is not served while they are.
  const test::HttpReply fifth = HttpExchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 1s, "127.0.0.4");
  EXPECT_NE(fifth.status, 200);

  for (int fd : held) ::close(fd);
  test::HttpReply after;
  for (int i = 0; i < 100 && after.status != 200; ++i) {
    std::this_thread::sleep_for(20ms);
    after = HttpGet(port, "/metrics");
  }
  EXPECT_EQ(after.status, 200);
}

TEST(MetricsEndpoint, AddressInUseIsReportedAndNothingRuns) {
  MetricsEndpoint first([] { return std::string(); });
  std::string error;
  ASSERT_TRUE(first.Start("127.0.0.1", 0, error)) << error;
  MetricsEndpoint second([] { return std::string(); });
  EXPECT_FALSE(second.Start("127.0.0.1", first.Port(), error));
  EXPECT_EQ(error, "Address already in use");
  EXPECT_FALSE(second.Start("localhost", 9100, error));
  EXPECT_EQ(error, "not an IPv4 address and port: localhost:9100");
}

}  // namespace
}  // namespace korvex
