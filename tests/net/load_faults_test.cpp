// The listener under load: a full client table with and without the anti-DOS
// mode, and the service switched off and on while clients come and go.
// Nothing may stay bound to a connection that is gone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "listener_harness.h"

namespace korvex {
namespace {

using test::FrameOf;
using test::ListenerHarness;
using test::TestClient;
namespace ec = event_code;

constexpr TransportEvent ClientEvent(int code, int param) { return {EventChannel::Client, code, param}; }

size_t CountCode(ListenerHarness& h, int code) {
  size_t n = 0;
  for (const TransportEvent& e : h.Events()) n += e.channel == EventChannel::Client && e.code == code;
  return n;
}

// Bounded wait until the listener has delivered `count` client events of `code`.
bool WaitForCount(ListenerHarness& h, int code, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (CountCode(h, code) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return CountCode(h, code) == count;
}

TEST(LoadFaults, FullTableWithoutAntiDosKeepsTheNewcomerWaitingForTheFirstFreeEntry) {
  ListenerHarness h;
  h.settings.MaxConnectionsPerIP = 100;
  h.Start();
  std::vector<std::unique_ptr<TestClient>> clients;
  ASSERT_TRUE(h.FillClientTable(clients));
  auto waiting = std::make_unique<TestClient>(h.ClientPort());
  h.AdvanceAndSettle(0);
  EXPECT_EQ(CountCode(h, ec::kConnect), 55u);
  EXPECT_EQ(CountCode(h, ec::kAntiDosOn), 0u);

  clients[6].reset();  // entry 7 frees; the newcomer takes it
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kDisconnect, 7)));
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 7), 2));
  EXPECT_EQ(waiting->ReadFrame(), (Bytes{3, 0, 0}));

  // Normal limits still hold for all 55: nothing closes before 5 s.
  h.AdvanceAndSettle(5000);
  EXPECT_EQ(CountCode(h, ec::kDisconnect), 1u);
  clients.clear();
  waiting.reset();
  // Every taken entry is given back, each with its own disconnect.
  for (int i = 1; i <= h.ClientEntries(); ++i) {
    EXPECT_TRUE(h.WaitForEvent(ClientEvent(ec::kDisconnect, i), i == 7 ? 2 : 1)) << i;
  }
  EXPECT_EQ(CountCode(h, ec::kDisconnect), 56u);
  EXPECT_TRUE(h.ListenerRunning());
}

TEST(LoadFaults, FullTableWithAntiDosFreesEveryIdleEntryAndTheModeEndsWithNormalLimits) {
  ListenerHarness h;
  h.settings.AntiDos = true;
  h.settings.MaxConnectionsPerIP = 100;
  h.Start();
  std::vector<std::unique_ptr<TestClient>> clients;
  ASSERT_TRUE(h.FillClientTable(clients));
  auto waiting = std::make_unique<TestClient>(h.ClientPort());
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kAntiDosOn, 1)));

  // Nobody sends: under the mode's 2 s first-packet limit all 55 go, each
  // entry with its own disconnect, and the newcomer takes the first one.
  h.AdvanceAndSettle(2001);
  for (int i = 1; i <= h.ClientEntries(); ++i) {
    EXPECT_TRUE(h.WaitForEvent(ClientEvent(ec::kDisconnect, i))) << i;
  }
  for (auto& c : clients) EXPECT_TRUE(c->ClosedByPeer());
  clients.clear();
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1), 2));
  EXPECT_EQ(waiting->ReadFrame(), (Bytes{3, 0, 0}));
  {
    TestClient second(h.ClientPort());  // one per address while the mode lasts
    EXPECT_TRUE(second.ClosedByPeer());
  }

  // The first tick after five minutes ends the mode: the newcomer went idle
  // long ago, and one address may again hold several entries.
  h.AdvanceAndSettle(5 * 60 * 1000 + 1);
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kDisconnect, 1), 2));
  EXPECT_TRUE(waiting->ClosedByPeer());
  TestClient first(h.ClientPort()), second(h.ClientPort());
  EXPECT_EQ(first.ReadFrame(), (Bytes{3, 0, 0}));
  EXPECT_EQ(second.ReadFrame(), (Bytes{3, 0, 0}));
  EXPECT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1), 3));
  EXPECT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 2), 2));
  EXPECT_EQ(CountCode(h, ec::kAntiDosOn), 1u);
  EXPECT_EQ(CountCode(h, ec::kRefusedTooMany), 0u);
  EXPECT_TRUE(h.ListenerRunning());
}

// Passes of the listener's loop during half a second in which nothing else
// happens. An idle listener waits up to a second per pass.
uint64_t PassesInHalfASecond(ListenerHarness& h) {
  const uint64_t before = h.Passes();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return h.Passes() - before;
}

constexpr uint64_t kIdlePassBound = 10;  // a loop that spins makes tens of thousands

TEST(LoadFaults, FullTableWithAConnectionWaitingDoesNotSpin) {
  for (const bool antiDos : {false, true}) {
    SCOPED_TRACE(antiDos ? "anti-DOS on" : "anti-DOS off");
    ListenerHarness h;
    h.settings.AntiDos = antiDos;
    h.settings.MaxConnectionsPerIP = 100;
    h.Start();
    std::vector<std::unique_ptr<TestClient>> clients;
    ASSERT_TRUE(h.FillClientTable(clients));
    TestClient waiting(h.ClientPort());
    // The waiting connection is still noticed: it switches the mode on.
    if (antiDos) {
      ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kAntiDosOn, 1)));
    }
    h.AdvanceAndSettle(0);
    EXPECT_LE(PassesInHalfASecond(h), kIdlePassBound);
    if (!antiDos) {
      // The first entry that frees goes to it at once. (Under the mode its
      // address may hold no second connection.)
      clients[20].reset();
      ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 21), 2));
      EXPECT_EQ(waiting.ReadFrame(), (Bytes{3, 0, 0}));
    }
  }
}

// Lowers the limit of open descriptors so that exactly one more can be opened,
// and restores it when it goes. The limit stays above the listener's poll set
// (a wait on more descriptors than the limit fails by itself).
class DescriptorShortage {
 public:
  DescriptorShortage() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int lowestFree = ::open("/dev/null", O_RDONLY);
    while (lowestFree >= 0 && lowestFree < kAtLeast) {
      fillers_.push_back(lowestFree);
      lowestFree = ::open("/dev/null", O_RDONLY);
    }
    ::close(lowestFree);
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  }
  ~DescriptorShortage() {
    ::setrlimit(RLIMIT_NOFILE, &saved_);
    for (const int fd : fillers_) ::close(fd);
  }

 private:
  static constexpr int kAtLeast = 128;
  rlimit saved_{};
  std::vector<int> fillers_;
};

TEST(LoadFaults, AcceptFailingForWantOfDescriptorsBacksOff) {
  ListenerHarness h;
  h.Start();
  std::unique_ptr<TestClient> client;
  {
    DescriptorShortage shortage;
    client = std::make_unique<TestClient>(h.ClientPort());  // takes the last descriptor; accept finds none
    h.AdvanceAndSettle(0);
    EXPECT_LE(PassesInHalfASecond(h), kIdlePassBound);
    EXPECT_EQ(h.CountEvents(ClientEvent(ec::kConnect, 1)), 0u);
  }
  // Descriptors are back: the connection is taken once the pause is over.
  h.AdvanceAndSettle(1001);
  ASSERT_TRUE(h.WaitForEvent(ClientEvent(ec::kConnect, 1)));
  EXPECT_EQ(client->ReadFrame(), (Bytes{3, 0, 0}));
  EXPECT_TRUE(h.ListenerRunning());
}

// Connects without waiting; the socket, or -1.
int StartConnect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (result != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// How many of the connections the kernel completed within `ms`.
size_t EstablishedWithin(const std::vector<int>& fds, int ms) {
  std::vector<pollfd> set;
  for (const int fd : fds) set.push_back({fd, POLLOUT, 0});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  size_t done = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (::poll(set.data(), set.size(), static_cast<int>(left.count()) + 1) <= 0) continue;
    for (pollfd& p : set) {
      if (p.fd < 0 || !(p.revents & (POLLOUT | POLLERR | POLLHUP))) continue;
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error == 0) ++done;
      p.fd = -1;  // settled either way
    }
  }
  return done;
}

TEST(LoadFaults, ABurstOfConnectionsWaitsInTheBacklogWhileTheDaemonIsBusy) {
  // Declared before the harness: its thread is joined before they go.
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> busy{false};
  ListenerHarness h;  // the default backlog
  h.onClientConnect = [&](int slot) {
    if (slot != 1) return;
    busy = true;
    released.wait();  // a long handler: nothing is accepted meanwhile
  };
  h.Start();
  TestClient first(h.ClientPort());
  for (int i = 0; i < 1000 && !busy; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(busy);
  // A full table's worth of players and more arrive at once. Connections the
  // backlog cannot hold lose their SYN and retry only after a second or more.
  std::vector<int> burst;
  for (int i = 0; i < 60; ++i) burst.push_back(StartConnect(h.ClientPort()));
  EXPECT_EQ(EstablishedWithin(burst, 500), burst.size());
  release.set_value();
  for (const int fd : burst) ::close(fd);
}

TEST(LoadFaults, ServiceSwitchedOffAndOnWhileClientsTakeTurns) {
  ListenerHarness h;
  h.settings.MaxConnectionsPerIP = 100;
  h.Start();
  std::vector<std::unique_ptr<TestClient>> open;
  size_t refused = 0, admitted = 0, packets = 0;
  for (int round = 0; round < 40; ++round) {
    const bool enabled = round % 3 != 1;
    h.settings.ServerEnabled = enabled;
    auto client = std::make_unique<TestClient>(h.ClientPort());
    if (!enabled) {
      EXPECT_TRUE(client->ClosedByPeer()) << round;
      ++refused;
    } else {
      ASSERT_EQ(client->ReadFrame(), (Bytes{3, 0, 0})) << round;
      ++admitted;
      open.push_back(std::move(client));
    }
    // Clients already in keep their turns whatever the switch says: each
    // frame is delivered, and the turn comes back for the next one.
    for (auto& c : open) {
      c->Send(FrameOf(10 + round % 7));
      ASSERT_TRUE(WaitForCount(h, ec::kPacket, ++packets)) << round;
    }
    if (open.size() > 8) open.erase(open.begin());  // and some leave
  }
  h.settings.ServerEnabled = true;
  open.clear();
  ASSERT_TRUE(WaitForCount(h, ec::kDisconnect, admitted));
  EXPECT_EQ(CountCode(h, ec::kConnect), admitted);
  EXPECT_EQ(CountCode(h, ec::kPacket), packets);
  EXPECT_GT(refused, 0u);
  EXPECT_TRUE(h.ListenerRunning());
}

}  // namespace
}  // namespace korvex
