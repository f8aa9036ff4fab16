// korvexd under a service manager that expects notifications: a datagram
// socket stands in for systemd's NOTIFY_SOCKET and hears READY=1 only once
// both ports accept connections, the status panels and WATCHDOG=1 with the
// timer tick, and STOPPING=1 at the close.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "daemon_dir.h"
#include "notify_socket.h"
#include "support/http_client.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

using test::FakeNotifySocket;

TEST(ServiceNotifyE2E, ReadyAfterBothPortsListenWatchdogOnTheTickStoppingAtTheClose) {
  test::DaemonDir d;
  ASSERT_TRUE(d.Ctl({"init-db"}) && d.Ctl({"world", "add", "1", "Sim", "127.0.0.1"})) << d.CtlOutput();
  FakeNotifySocket manager(d.Dir().File("notify.sock"));
  ASSERT_TRUE(manager.Bound());
  // The daemon inherits the environment of this test process.
  ::setenv("NOTIFY_SOCKET", d.Dir().File("notify.sock").c_str(), 1);
  ::setenv("WATCHDOG_USEC", "60000000", 1);
  const bool started = d.Start("");
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
  ASSERT_TRUE(started) << d.Failure();

  const std::optional<std::string> ready = manager.Next(10s);
  ASSERT_TRUE(ready) << d.Daemon().Output();
  EXPECT_EQ(*ready, "READY=1\nSTATUS=Uptime: ? d ?? h ?? m, Servers: 0, Users: 0, Cheats: 0, Served: 0");
  for (int port : {d.WorldPort(), d.ClientPort()}) {
    const int fd = test::ConnectLoopback(port);
    EXPECT_GE(fd, 0) << port;
    if (fd >= 0) ::close(fd);
  }

  // The listener's tick comes about every 10 seconds.
  const std::optional<std::string> tick = manager.Next(15s);
  ASSERT_TRUE(tick) << d.Daemon().Output();
  EXPECT_EQ(tick->rfind("WATCHDOG=1\nSTATUS=Uptime: 0 d 00 h 00 m , Servers: 0, Users: 0, Cheats: 0, Served: ", 0), 0u)
      << *tick;

  d.Daemon().Signal(SIGTERM);
  std::optional<std::string> last;
  for (std::optional<std::string> m; (m = manager.Next(10s));) {
    last = m;
    if (*m == "STOPPING=1") break;
  }
  EXPECT_EQ(last, std::optional<std::string>("STOPPING=1"));
  EXPECT_EQ(d.Daemon().WaitForExit(20s), std::optional<int>(0)) << d.Daemon().Output();
}

}  // namespace
}  // namespace korvex
