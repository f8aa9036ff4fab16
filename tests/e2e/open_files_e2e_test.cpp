// korvexd under a low open-files limit: the client table is capped at what the
// limit leaves beside the daemon's own files, so a flood of idle connections
// fills the table and the backlog (and switches the anti-DOS mode on, as a
// full table does), never the descriptors a login needs.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "daemon_dir.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

// A connection that never sends: the connect may still be in the backlog.
int IdleConnection(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

size_t OpenFilesOf(pid_t pid) {
  size_t count = 0;
  if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

TEST(KorvexdOpenFiles, IdleConnectionsBeyondTheLimitCostNoLogin) {
  test::DaemonDir d;
  d.LimitOpenFiles(64);
  ASSERT_TRUE(d.StartWithOneWorld("[adv]\nMaxClients=65536\nMaxConnectionsPerIP=1000\nantidos=1\n")) << d.Failure();
  test::ChildProcess& daemon = d.Daemon();
  ASSERT_TRUE(daemon.WaitForOutput("Open files: the limit of 64", 5s)) << daemon.Output();
  std::smatch own;
  const std::string output = daemon.Output();
  ASSERT_TRUE(std::regex_search(output, own, std::regex("beside the (\\d+) the daemon keeps"))) << output;

  std::vector<int> idle;
  {
    client::LoginClient first = d.NewClient(10s);
    first.Handshake();
    for (int i = 0; i < 100; ++i) idle.push_back(IdleConnection(d.ClientPort()));
    std::this_thread::sleep_for(500ms);  // the daemon takes what its table holds
    const client::LoginAnswer login = first.Login(test::DaemonDir::kAccount, test::DaemonDir::kPassword);
    ASSERT_TRUE(login.ok) << daemon.Output();
    // The capped table is full as any full table is: the anti-DOS mode switches on.
    EXPECT_TRUE(daemon.WaitForOutput("Attention! AntiDOS mode!", 2s)) << daemon.Output();
    EXPECT_EQ(first.RequestServerList(login.ok->uid, login.ok->sessionId).worlds.size(), 1u);
  }

  for (const int fd : idle) ::close(fd);
  // The daemon sees the hang-ups of those it holds; the backlog's go with the accept.
  bool served = false;
  for (int tries = 0; tries < 50 && !served; ++tries) {
    try {
      client::LoginClient next = d.NewClient(2s);
      next.Handshake();
      served = next.Login(test::DaemonDir::kAccount, test::DaemonDir::kPassword).ok.has_value();
    } catch (const std::exception&) {
      std::this_thread::sleep_for(100ms);
    }
  }
  EXPECT_TRUE(served) << daemon.Output();
  EXPECT_EQ(daemon.Output().find("unable to open"), std::string::npos) << daemon.Output();

  // What it keeps for itself covers what it holds with no client connected.
  std::this_thread::sleep_for(200ms);
  EXPECT_LE(OpenFilesOf(daemon.Pid()), std::stoul(own[1].str())) << daemon.Output();

  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.WaitForExit(20s), std::optional<int>(0)) << daemon.Output();
}

}  // namespace
}  // namespace korvex
