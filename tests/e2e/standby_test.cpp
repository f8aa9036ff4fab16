// Two korvexd in standby mode on one PostgreSQL database, with the same
// settings and the same ports: only the holder of the lock listens. Starts,
// stops and kills never leave two serving; a killed active's logins come
// back on the other within seconds, with nothing it answered lost; an active
// whose lock session the server ends stops within its bound; a planned
// step-down lets every dialogue in flight finish.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulated_world.h"
#include "net/control_protocol.h"
#include "db/advisory_lock.h"
#include "postgres_daemon.h"
#include "support/http_client.h"
#include "support/tcp_relay.h"
#include "tools/ctl_command.h"
#include "world/link_messages.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int kFenceMs = 2000;
// Five dialogues at once come from one address.
const std::string kStandbySettings = "[standby]\nEnabled=1\nFenceMs=" + std::to_string(kFenceMs) +
                                     "\nDrainSeconds=10\n[adv]\nMaxConnectionsPerIP=10\n";

double SecondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// A control command on the daemon of `dir`; its exit status (2: nobody answers).
int Ctl(const test::DaemonDir& dir, const std::string& command, std::string* output = nullptr) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunCtl(dir.Dir().path() + kControlSocketName, command, out, err);
  if (output) *output = out.str() + err.str();
  return status;
}

// The role the daemon's status shows; empty when it does not answer.
std::string RoleOf(const test::DaemonDir& dir) {
  std::string status;
  if (Ctl(dir, "status", &status) != 0) return "";
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Role: ", 0) == 0) return line.substr(6);
  }
  return "";
}

bool BecomesRole(const test::DaemonDir& dir, const std::string& role, std::chrono::milliseconds within) {
  const Steady::time_point deadline = Steady::now() + within;
  while (Steady::now() < deadline) {
    if (RoleOf(dir) == role) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The sockets listening on the loopback ports, as "socket:[inode]" (from
// /proc/net/tcp, where a busy machine keeps thousands of closed connections:
// only listening lines are parsed).
std::set<std::string> ListeningSockets(const std::vector<int>& ports) {
  std::set<std::string> sockets;
  std::ifstream tcp("/proc/net/tcp");
  for (std::string line; std::getline(tcp, line);) {
    if (line.find(" 0A ") == std::string::npos) continue;
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const size_t colon = local.find(':');
    if (state != "0A" || colon == std::string::npos) continue;
    const int port = std::stoi(local.substr(colon + 1), nullptr, 16);
    if (std::find(ports.begin(), ports.end(), port) != ports.end()) sockets.insert("socket:[" + inode + "]");
  }
  return sockets;
}

// Whether process `pid` holds one of the sockets.
bool Holds(pid_t pid, const std::set<std::string>& sockets) {
  if (sockets.empty()) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
    if (!unreadable && sockets.count(target.string())) return true;
  }
  return false;
}

bool Listens(pid_t pid, int port) { return Holds(pid, ListeningSockets({port})); }

class StandbyPairE2E : public test::PostgresDaemon {
 protected:
  // `program` takes the lock first and serves, with the world connected;
  // `other` starts on the same settings and ports as its standby, and with
  // `otherMetricsPort` set, with its metrics there (program's on metricsPort).
  void StartPair() {
    const std::string metrics =
        otherMetricsPort ? "[metrics]\nPort=" + std::to_string(metricsPort) + "\n" : std::string();
    StartDaemon(kStandbySettings + metrics);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(RoleOf(program), "active") << program.Daemon().Output();
    // The same file without the ports' lines DaemonDir puts first.
    settings = program.Dir().Read("Korvex.ini");
    for (int line = 0; line < 4; ++line) settings.erase(0, settings.find('\n') + 1);
    // The other reaches the server directly.
    if (relay) settings.replace(settings.find(relayedPort), relayedPort.size(), directPort);
    if (otherMetricsPort) {
      const std::string own = "Port=" + std::to_string(metricsPort) + "\n";
      settings.replace(settings.find(own), own.size(), "Port=" + std::to_string(otherMetricsPort) + "\n");
    }
    StartStandby(other);
  }
  void StartStandby(test::DaemonDir& dir) {
    ASSERT_TRUE(dir.StartOn(settings, program.WorldPort(), program.ClientPort(), "Standby: waiting for the lock"))
        << dir.Failure();
    ASSERT_TRUE(BecomesRole(dir, "standby", 5s));
  }
  // The other on ports of its own (one host cannot have both listen on the
  // same ones), so that a test sees each serve on its own.
  void StartOtherOnOwnPorts() {
    settings = program.Dir().Read("Korvex.ini");
    for (int line = 0; line < 4; ++line) settings.erase(0, settings.find('\n') + 1);
    ASSERT_TRUE(other.StartOn(settings, test::FreeLoopbackPort(), test::FreeLoopbackPort(),
                              "Standby: waiting for the lock"))
        << other.Failure();
    ASSERT_TRUE(BecomesRole(other, "standby", 5s));
  }
  // How long until `dir` serves a login, tried for at most `within`; nullopt: never.
  std::optional<double> SecondsUntilServed(test::DaemonDir& dir, Steady::time_point from, std::chrono::seconds within) {
    while (Steady::now() - from < within) {
      try {
        client::LoginClient c = dir.NewClient(1s);
        c.Handshake();
        if (c.Login("alice", kPassword).ok) return SecondsSince(from);
      } catch (const std::exception&) {
        // not serving yet
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  // The pid of the server process behind the lock's session of the active:
  // the one that holds the advisory lock.
  pid_t ActiveLockBackend() {
    return static_cast<pid_t>(Count("SELECT COALESCE(MAX(l.pid), 0) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = "
                                    "l.pid WHERE l.locktype = 'advisory' AND l.granted AND a.application_name = "
                                    "'korvexd lock'"));
  }

  // The world server finds whoever serves now, as a real one retries.
  bool ReconnectWorld(std::chrono::milliseconds within) {
    world.reset();
    const Steady::time_point deadline = Steady::now() + within;
    while (!world && Steady::now() < deadline) {
      world = test::ConnectEmulatedWorld(program.WorldPort(), kWorld, random, 1000);
      if (!world) std::this_thread::sleep_for(100ms);
    }
    return world != nullptr;
  }

  // The first daemon's database link through a relay the test can freeze.
  void RelayFirstDaemon() {
    rewriteSettings = [this](const std::string& db) {
      const size_t at = db.find("port=");
      const size_t end = db.find_first_not_of("0123456789", at + 5);
      directPort = db.substr(at, end - at);
      relay = std::make_unique<test::TcpRelay>(static_cast<uint16_t>(std::stoi(directPort.substr(5))));
      relayedPort = "port=" + std::to_string(relay->Port());
      std::string relayed = db;
      relayed.replace(at, directPort.size(), relayedPort);
      return relayed;
    };
  }

  std::string settings;
  int metricsPort = 0;
  int otherMetricsPort = 0;
  test::DaemonDir other;
  std::unique_ptr<test::TcpRelay> relay;
  std::string directPort;
  std::string relayedPort;
};

// Each daemon's role and the listening socket's owner, every 50 ms, through
// a graceful stop, a start and a kill: never two serving.
TEST_F(StandbyPairE2E, OnlyOneServesAtAnyTime) {
  StartPair();
  if (IsSkipped()) return;
  ASSERT_FALSE(HasFatalFailure());

  const int clientPort = program.ClientPort();
  const int worldPort = program.WorldPort();
  std::mutex mutex;
  std::vector<pid_t> pids{program.Daemon().Pid(), other.Daemon().Pid()};  // guarded by mutex
  std::atomic<bool> sampling{true};
  std::vector<std::string> breaches;
  int samples = 0;
  std::thread sampler([&] {
    while (sampling) {
      std::vector<pid_t> now;
      {
        std::lock_guard lock(mutex);
        now = pids;
      }
      const std::string roles[2] = {RoleOf(program), RoleOf(other)};
      const std::set<std::string> sockets = ListeningSockets({clientPort, worldPort});
      const bool listening[2] = {Holds(now[0], sockets), Holds(now[1], sockets)};
      const auto serving = [](const std::string& role) { return role == "active" || role == "draining"; };
      if ((serving(roles[0]) && serving(roles[1])) || (listening[0] && listening[1])) {
        breaches.push_back(roles[0] + "/" + roles[1] + " listening " + std::to_string(listening[0]) + "/" +
                           std::to_string(listening[1]));
      }
      ++samples;
      std::this_thread::sleep_for(50ms);
    }
  });

  std::this_thread::sleep_for(1s);
  program.Daemon().Signal(SIGTERM);
  EXPECT_TRUE(program.Daemon().WaitForExit(10s));
  EXPECT_TRUE(BecomesRole(other, "active", 10s)) << other.Daemon().Output();

  StartStandby(program);
  {
    std::lock_guard lock(mutex);
    pids[0] = program.Daemon().Pid();
  }
  std::this_thread::sleep_for(1s);
  other.Daemon().Signal(SIGKILL);
  EXPECT_TRUE(BecomesRole(program, "active", 10s)) << program.Daemon().Output();
  EXPECT_TRUE(LoginPasses("alice"));

  sampling = false;
  sampler.join();
  EXPECT_GT(samples, 40);
  EXPECT_TRUE(breaches.empty()) << breaches.size() << " samples with two serving, the first: " << breaches.front();
}

// A steady load of played logins; the active is killed: logins pass again
// within 5 s on the other, every play key a client was given is recorded,
// and the world server's players are in the new active's registry once it
// reports them.
TEST_F(StandbyPairE2E, KillingTheActiveMovesLoginsToTheOtherWithinSeconds) {
  StartPair();
  if (IsSkipped()) return;
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(Play("carol"));  // in game on the world

  struct Attempt {
    Steady::time_point started;  // an answer sent just before the kill may arrive after it
    Steady::time_point at;
    bool loggedIn = false;
    bool granted = false;
  };
  std::mutex mutex;
  std::vector<Attempt> attempts;  // guarded by mutex
  std::atomic<bool> loading{true};
  std::thread load([&] {
    const char* accounts[] = {"alice", "bob"};
    for (size_t i = 0; loading; ++i) {
      Attempt attempt;
      attempt.started = Steady::now();
      try {
        client::LoginClient c = program.NewClient(2s);
        c.Handshake();
        const client::LoginAnswer login = c.Login(accounts[i % 2], kPassword);
        attempt.loggedIn = login.ok.has_value();
        if (login.ok) {
          c.RequestServerList(login.ok->uid, login.ok->sessionId);
          attempt.granted = c.RequestPlay(login.ok->uid, login.ok->sessionId, kWorld).ok.has_value();
        }
      } catch (const std::exception&) {
        // refused or cut: the daemon is gone, or not there yet
      }
      attempt.at = Steady::now();
      {
        std::lock_guard lock(mutex);
        attempts.push_back(attempt);
      }
      std::this_thread::sleep_for(20ms);
    }
  });

  std::this_thread::sleep_for(1s);
  const Steady::time_point killed = Steady::now();
  program.Daemon().Signal(SIGKILL);
  EXPECT_TRUE(ReconnectWorld(10s)) << other.Daemon().Output();
  // Logins pass again; wait (bounded) for the first, then a little load beside it.
  const Steady::time_point deadline = killed + 10s;
  std::optional<Steady::time_point> firstAfter;
  while (!firstAfter && Steady::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(mutex);
    for (const Attempt& a : attempts) {
      if (a.loggedIn && a.started > killed) {
        firstAfter = a.at;
        break;
      }
    }
  }
  std::this_thread::sleep_for(500ms);
  loading = false;
  load.join();

  ASSERT_TRUE(firstAfter) << other.Daemon().Output();
  const double failover = std::chrono::duration<double>(*firstAfter - killed).count();
  std::printf("failover: first login %.2f s after the kill\n", failover);
  RecordProperty("failover_ms", static_cast<int>(failover * 1000));
  EXPECT_LT(failover, 5.0);

  int granted = 0;
  for (const Attempt& a : attempts) granted += a.granted ? 1 : 0;
  ASSERT_GT(granted, 0);
  // carol's grant, and every one the load was told of; a grant recorded
  // whose answer was lost with the daemon may add one more.
  EXPECT_GE(Count("SELECT COUNT(*) FROM korvex_log"), granted + grants);

  // The world reports its players to the new active: carol is online again.
  world->Send(ZarnPlayersInGame({"carol"}));
  const Steady::time_point reported = Steady::now();
  bool refused = false;
  while (!refused && SecondsSince(reported) < 5) {
    refused = !LoginPasses("carol");
    if (!refused) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(refused) << "carol, in game, logged in again";
  EXPECT_TRUE(LoginPasses("alice"));
}

// The server ends the active's lock session: the active stops serving within
// its fence, and the other takes over.
TEST_F(StandbyPairE2E, AnActiveWhoseLockSessionEndsStopsWithinItsBound) {
  StartPair();
  if (IsSkipped()) return;
  ASSERT_FALSE(HasFatalFailure());
  const ResultSet holder =
      checker->Select("SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND granted", {});
  ASSERT_EQ(holder.RowCount(), 1u);
  const int64_t backend = holder.AsInteger("pid");
  const Steady::time_point ended = Steady::now();
  ASSERT_EQ(checker->Select("SELECT CAST(pg_terminate_backend(?) AS integer) AS ended", {backend}).AsInteger("ended"),
            1);

  const pid_t active = program.Daemon().Pid();
  while (Listens(active, program.ClientPort()) && SecondsSince(ended) < 10) std::this_thread::sleep_for(20ms);
  const double stopped = SecondsSince(ended);
  EXPECT_LT(stopped, kFenceMs / 1000.0) << program.Daemon().Output();
  EXPECT_FALSE(Listens(active, program.WorldPort()));
  EXPECT_TRUE(program.Daemon().WaitForOutput("Standby: serving stopped (lock_lost)", 5s)) << program.Daemon().Output();

  EXPECT_TRUE(BecomesRole(other, "active", 10s)) << other.Daemon().Output();
  EXPECT_TRUE(LoginPasses("alice"));
  EXPECT_EQ(RoleOf(program), "standby");
}

// The active's database link freezes (a relay stopped: both ends keep their
// TCP alive) while its writer has a login's write on its way, and the server
// ends its lock session, as a real partition does. The other takes over and
// serves; when the link comes back, nothing the old active had on its way is
// committed, and it does not serve again.
TEST_F(StandbyPairE2E, AFrozenActiveCommitsNothingOnceTheOtherTookOver) {
  RelayFirstDaemon();
  StartPair();
  if (IsSkipped()) return;
  ASSERT_FALSE(HasFatalFailure());

  // The login's write waits behind a row lock the test holds, inside the writer's transaction.
  std::unique_ptr<Database> rowLock = NewSession();
  rowLock->Begin();
  rowLock->Select("SELECT uid FROM user_account WHERE account = 'alice' FOR UPDATE", {});
  const int64_t logBefore = Count("SELECT COUNT(*) FROM korvex_log");
  // The play grant's records (the account's last world and address, the
  // play log) are written before the grant is answered.
  std::atomic<bool> granted{false};
  std::thread play([&] {
    try {
      client::LoginClient c = program.NewClient(2s);
      c.Handshake();
      const client::LoginAnswer login = c.Login("alice", kPassword);
      if (!login.ok) return;
      c.RequestServerList(login.ok->uid, login.ok->sessionId);
      granted = c.RequestPlay(login.ok->uid, login.ok->sessionId, kWorld).ok.has_value();
    } catch (const std::exception&) {
      // cut when the daemon stops serving
    }
  });
  const auto writerWaits = [&] {
    return Count("SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND application_name LIKE "
                 "'korvexd/%'") > 0;
  };
  const Steady::time_point asked = Steady::now();
  while (!writerWaits() && SecondsSince(asked) < 10) std::this_thread::sleep_for(20ms);
  if (!writerWaits()) {
    play.join();
    FAIL() << "the writer never waited on the row lock: " << program.Daemon().Output();
  }

  relay->Freeze();
  const Steady::time_point frozen = Steady::now();
  EXPECT_EQ(Count("SELECT COUNT(pg_terminate_backend(l.pid)) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = "
                  "l.pid WHERE l.locktype = 'advisory' AND l.granted"),
            1);
  EXPECT_TRUE(BecomesRole(other, "active", 15s)) << other.Daemon().Output();
  std::printf("frozen link: the other serves %.2f s after the freeze\n", SecondsSince(frozen));
  play.join();
  EXPECT_FALSE(granted) << "a play grant answered whose records never committed";
  const std::string aliceBefore = checker->Select(
      "SELECT CAST(last_login AS text) || ' ' || last_ip AS state FROM user_account WHERE account = 'alice'", {})
                                      .AsText("state");
  rowLock->Rollback();
  rowLock.reset();

  relay->Resume();
  // Long enough for the old writer to find its connection gone and try again.
  EXPECT_TRUE(program.Daemon().WaitForOutput("not written", 10s)) << program.Daemon().Output();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM korvex_log"), logBefore);
  EXPECT_EQ(checker->Select(
                     "SELECT CAST(last_login AS text) || ' ' || last_ip AS state FROM user_account WHERE account = "
                     "'alice'",
                     {})
                .AsText("state"),
            aliceBefore)
      << "a write of the old term landed after the takeover";
  EXPECT_EQ(RoleOf(program), "standby");
  EXPECT_FALSE(Listens(program.Daemon().Pid(), program.ClientPort()));
  EXPECT_TRUE(LoginPasses("bob"));
}

// The lock's backend stops (SIGSTOP: its TCP stays alive, it never answers)
// while the active asks it a question; the daemon is told to close. With a
// fence of 6 s the question alone could wait that long: the close cuts it
// and ends in a few seconds.
TEST_F(StandbyPairE2E, AShutDownDuringAHungLockQuestionEndsInTime) {
  StartDaemon("[standby]\nEnabled=1\nFenceMs=6000\n");
  if (IsSkipped()) return;
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(BecomesRole(program, "active", 15s)) << program.Daemon().Output();
  const pid_t backend = static_cast<pid_t>(
      Count("SELECT pid FROM pg_stat_activity WHERE application_name = 'korvexd lock'"));
  ASSERT_GT(backend, 0);
  ASSERT_EQ(kill(backend, SIGSTOP), 0);
  std::this_thread::sleep_for(1500ms);  // the active's next question is out, and hangs
  const Steady::time_point closing = Steady::now();
  program.Daemon().Signal(SIGTERM);
  const bool exited = program.Daemon().WaitForExit(15s).has_value();
  const double took = SecondsSince(closing);
  kill(backend, SIGCONT);
  ASSERT_TRUE(exited) << program.Daemon().Output();
  std::printf("shut-down with a hung lock question: %.2f s\n", took);
  EXPECT_LT(took, 3.0) << program.Daemon().Output();
}

// The active's whole process stops (SIGSTOP, as a debugger or a paused
// machine would): its kernel keeps the lock's session alive, but its lease
// is no longer renewed. The other, on ports of its own here (one host cannot
// have both listen on the same ones), ends the holder's session once the
// lease ran out by the server's clock and serves; the stopped one, resumed,
// finds its proof stale and does not serve.
TEST_F(StandbyPairE2E, AStoppedActiveIsReplacedOnceItsLeaseRunsOut) {
  StartDaemon(kStandbySettings);
  if (IsSkipped()) return;
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(RoleOf(program), "active") << program.Daemon().Output();
  StartOtherOnOwnPorts();
  ASSERT_FALSE(HasFatalFailure());

  program.Daemon().Signal(SIGSTOP);
  const Steady::time_point stopped = Steady::now();
  bool served = false;
  while (!served && SecondsSince(stopped) < 9) {
    try {
      client::LoginClient c = other.NewClient(1s);
      c.Handshake();
      served = c.Login("alice", kPassword).ok.has_value();
    } catch (const std::exception&) {
      std::this_thread::sleep_for(100ms);
    }
  }
  const double took = SecondsSince(stopped);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, static_cast<int>((10 - took) * 1000))));
  program.Daemon().Signal(SIGCONT);
  ASSERT_TRUE(served) << other.Daemon().Output();
  std::printf("stopped active: the other served a login %.2f s after the stop\n", took);
  // The lease, the fence the new holder waits out, a question interval; a
  // second more for a shared machine.
  EXPECT_LT(took, (LeaseMsFor(kFenceMs) + kFenceMs + 2000) / 1000.0) << other.Daemon().Output();
  EXPECT_TRUE(other.Daemon().WaitForOutput("Standby: the holder's lease ran out", 1s)) << other.Daemon().Output();

  EXPECT_TRUE(BecomesRole(program, "standby", 3s)) << program.Daemon().Output();
  EXPECT_FALSE(Listens(program.Daemon().Pid(), program.ClientPort()));
  EXPECT_EQ(RoleOf(other), "active");
}

// The operator steps the active down while five clients are in the middle of
// their dialogues: every one of them finishes, then the other takes over.
TEST_F(StandbyPairE2E, APlannedStepDownFailsNoDialogueInFlight) {
  StartPair();
  if (IsSkipped()) return;
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::unique_ptr<client::LoginClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<client::LoginClient>("127.0.0.1", program.ClientPort(), program.ClientOptions()));
    clients.back()->Handshake();
  }

  std::string stepDownText;
  EXPECT_EQ(Ctl(program, "step-down", &stepDownText), 0) << stepDownText;
  EXPECT_TRUE(BecomesRole(program, "draining", 5s));
  EXPECT_THROW(program.NewClient(1s), std::exception);  // no new dialogue starts here

  int played = 0;
  const char* accounts[] = {"alice", "bob", "carol"};
  for (size_t i = 0; i < clients.size(); ++i) {
    client::LoginClient& c = *clients[i];
    const client::LoginAnswer login = c.Login(accounts[i % 3], kPassword);
    if (!login.ok) continue;
    c.RequestServerList(login.ok->uid, login.ok->sessionId);
    if (c.RequestPlay(login.ok->uid, login.ok->sessionId, kWorld).ok) ++played;
    c.Connection().Close();
  }
  EXPECT_EQ(played, 5);
  EXPECT_TRUE(program.Daemon().WaitForOutput("Standby: stepped down, every dialogue in flight finished", 10s))
      << program.Daemon().Output();

  EXPECT_TRUE(BecomesRole(other, "active", 10s)) << other.Daemon().Output();
  EXPECT_TRUE(BecomesRole(program, "standby", 1s));
  EXPECT_TRUE(LoginPasses("alice"));
}

// The active alone stops (SIGSTOP) for longer than its fence, and nobody
// takes over. Resumed, its proof is stale and it stops serving, but the
// database, asked again, says its term is still current: it serves again at
// once, not after letting go of the lock and taking it anew (the fence
// twice and more).
TEST_F(StandbyPairE2E, AStoppedActiveNobodyReplacedServesAgainOnceResumed) {
  StartDaemon(kStandbySettings);
  if (IsSkipped()) return;
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(RoleOf(program), "active") << program.Daemon().Output();
  program.Daemon().Signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(kFenceMs + 1500));
  const Steady::time_point resumed = Steady::now();
  program.Daemon().Signal(SIGCONT);
  const std::optional<double> served = SecondsUntilServed(program, resumed, 10s);
  ASSERT_TRUE(served) << program.Daemon().Output();
  std::printf("stopped active, nobody replaced it: it served again %.2f s after resuming\n", *served);
  EXPECT_LT(*served, kFenceMs / 1000.0) << program.Daemon().Output();
  EXPECT_TRUE(program.Daemon().WaitForOutput("is still this daemon's, nobody took over; serving again", 1s))
      << program.Daemon().Output();
  EXPECT_EQ(RoleOf(program), "active");
}

// The active's lock backend itself stops (SIGSTOP of the server process: it
// cannot be ended, and it keeps the advisory lock) for longer than the
// takeover's bound. The active stops serving on its stale proof; the other,
// once the lease ran out by the server's clock, takes the term without the
// lock and serves within two fences and two seconds. Resumed, the stale
// backend ends, the lock follows the new term, and the former active, its
// term gone, stays standby: nobody serves twice.
TEST_F(StandbyPairE2E, AHungLockBackendIsTakenOverByTheTerm) {
  StartDaemon(kStandbySettings);
  if (IsSkipped()) return;
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(RoleOf(program), "active") << program.Daemon().Output();
  StartOtherOnOwnPorts();
  ASSERT_FALSE(HasFatalFailure());
  const pid_t backend = ActiveLockBackend();
  ASSERT_GT(backend, 0);

  ASSERT_EQ(kill(backend, SIGSTOP), 0);
  const Steady::time_point stopped = Steady::now();
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{backend};
  const std::optional<double> served = SecondsUntilServed(other, stopped, 15s);
  ASSERT_TRUE(served) << other.Daemon().Output() << program.Daemon().Output();
  std::printf("hung lock backend: the other served a login %.2f s after the stop\n", *served);
  // Two fences and two seconds; one more for a shared machine.
  EXPECT_LT(*served, (2 * kFenceMs + 3000) / 1000.0) << other.Daemon().Output();
  EXPECT_FALSE(Listens(program.Daemon().Pid(), program.ClientPort())) << program.Daemon().Output();
  std::string status;
  EXPECT_EQ(Ctl(other, "status", &status), 0);
  EXPECT_NE(status.find("by the term alone"), std::string::npos) << status;
  EXPECT_TRUE(other.Daemon().WaitForOutput("is taken without the lock", 1s)) << other.Daemon().Output();

  // Held past the bound, as long again as it took (or for the seconds
  // KORVEX_FAILOVER_HANG_S says, the failover bench's 30): then it runs again.
  const char* hang = std::getenv("KORVEX_FAILOVER_HANG_S");
  const double hangS = hang && std::atoi(hang) > 0 ? std::min(std::atoi(hang), 120) : 2 * *served;
  while (SecondsSince(stopped) < hangS) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(RoleOf(program), "standby");
  kill(backend, SIGCONT);
  const Steady::time_point continued = Steady::now();
  bool locked = false;
  while (!locked && SecondsSince(continued) < 5) {
    std::this_thread::sleep_for(100ms);
    locked = Ctl(other, "status", &status) == 0 && status.find("with the lock") != std::string::npos;
  }
  EXPECT_TRUE(locked) << status;
  std::this_thread::sleep_for(std::chrono::milliseconds(kFenceMs));
  EXPECT_EQ(RoleOf(program), "standby") << program.Daemon().Output();
  EXPECT_FALSE(Listens(program.Daemon().Pid(), program.ClientPort()));
  EXPECT_EQ(RoleOf(other), "active");
  const std::optional<double> still = SecondsUntilServed(other, Steady::now(), 3s);
  EXPECT_TRUE(still) << other.Daemon().Output();
}

// The pair's records are written in the zone stored with the term. The
// active's host is killed; the other, whose zone differs from the stored
// one, says so and does not serve, and status shows why.
TEST_F(StandbyPairE2E, ADaemonWhoseZoneDiffersDoesNotServe) {
  StartPair();
  if (IsSkipped()) return;
  ASSERT_FALSE(HasFatalFailure());
  checker->Execute("UPDATE korvex_term SET time_zone = 'Pacific/Kiritimati +50400/+50400'", {});
  program.Daemon().Signal(SIGKILL);
  program.Daemon().WaitForExit(5s);  // killed: no exit status
  EXPECT_TRUE(other.Daemon().WaitForOutput("differs from the one the pair's records are written in "
                                           "(Pacific/Kiritimati +50400/+50400",
                                           5s))
      << other.Daemon().Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(kFenceMs));
  EXPECT_EQ(RoleOf(other), "standby");
  std::string status;
  EXPECT_EQ(Ctl(other, "status", &status), 0);
  EXPECT_NE(status.find("Time zone: differs from the pair's"), std::string::npos) << status;
}

// Both hosts' metrics name the same holder (the active itself, the standby
// from the term row); the active shows how old its proof is, the standby how
// old the holder's lease is by the database's clock.
TEST_F(StandbyPairE2E, BothHostsMetricsNameTheHolder) {
  metricsPort = test::FreeLoopbackPort();
  otherMetricsPort = test::FreeLoopbackPort();
  StartPair();
  if (IsSkipped()) return;
  ASSERT_FALSE(HasFatalFailure());
  const std::string identity = DaemonIdentity();  // this host, with the test's pid
  const std::string holder = "korvex_standby_holder_info{holder=\"" + identity.substr(0, identity.rfind(':') + 1) +
                             std::to_string(program.Daemon().Pid()) + "\"}";
  // The standby sees the term at its first try for the lock.
  std::string standby = test::HttpGet(otherMetricsPort, "/metrics").body;
  for (const Steady::time_point deadline = Steady::now() + 5s;
       test::SampleValue(standby, holder) != 1 && Steady::now() < deadline;) {
    std::this_thread::sleep_for(100ms);
    standby = test::HttpGet(otherMetricsPort, "/metrics").body;
  }
  const std::string active = test::HttpGet(metricsPort, "/metrics").body;
  EXPECT_EQ(test::SampleValue(standby, holder), 1) << standby;
  EXPECT_EQ(test::SampleValue(active, holder), 1) << active;
  const double proofAge = test::SampleValue(active, "korvex_standby_proof_age_seconds");
  EXPECT_GE(proofAge, 0);
  EXPECT_LT(proofAge, kFenceMs / 1000.0);
  EXPECT_EQ(test::SampleValue(active, "korvex_standby_lease_age_seconds"), -1);
  EXPECT_EQ(test::SampleValue(standby, "korvex_standby_proof_age_seconds"), -1);
  const double leaseAge = test::SampleValue(standby, "korvex_standby_lease_age_seconds");
  EXPECT_GE(leaseAge, 0);
  EXPECT_LT(leaseAge, LeaseMsFor(kFenceMs) / 1000.0);  // a live holder's
  EXPECT_EQ(test::SampleValue(standby, "korvex_standby_fence_seconds"), kFenceMs / 1000.0);
}

}  // namespace
}  // namespace korvex
