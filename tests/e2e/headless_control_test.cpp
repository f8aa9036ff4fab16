// A headless korvexd driven from outside as its operator would: every
// `korvexctl ctl` command through the real control socket, the socket's owner
// checks, and SIGHUP reloading Korvex.ini and the list files.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "tools/client/connection.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr uid_t kNobody = 65534;

struct CtlResult {
  int code = -1;
  std::string output;  // stdout and stderr together
};

// Runs the korvexctl at `program` as user `uid` (fork, drop to the user,
// exec), bounded in time.
CtlResult RunCtlAs(const std::string& program, uid_t uid, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  CtlResult result;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (char buffer[4096];;) {
    pollfd p{fds[0], POLLIN, 0};
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    result.output.append(buffer, static_cast<size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  return result;
}

// Reads the child's output until `done` holds for it or the time is up.
bool WaitUntil(ChildProcess& child, const std::function<bool(const std::string&)>& done,
               std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done(child.Output())) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // Reads whatever comes within the slice; the text asked for never appears.
    child.WaitForOutput(std::string(1, '\0'), 100ms);
  }
  return true;
}

// Like WaitForOutput, but only output from offset `from` on counts.
bool WaitForOutputAfter(ChildProcess& child, size_t from, const std::string& text, std::chrono::milliseconds timeout) {
  return WaitUntil(
      child, [&](const std::string& out) { return out.find(text, from) != std::string::npos; }, timeout);
}

class HeadlessControl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out;
    if (test::RunProgram(KORVEXCTL_PATH, {"--dir", dir.path(), "init-db", "--demo"}, 30s, &out) != 0) {
      GTEST_SKIP() << "korvexctl cannot create a demo database: " << out;
    }
    dir.Write("Black_IPs.txt", "10.9.9.9\r\n");
    // A port found free may be taken by another program before the daemon binds it: try afresh.
    for (int attempt = 0; attempt < 3 && !Serving(); ++attempt) {
      clientPort = test::FreeLoopbackPort();
      // The guard with cheat counting on, mode 2: every menu entry is there.
      dir.Write("Korvex.ini",
                "[Main]\nListenAddress=127.0.0.1\nServerPort=" + std::to_string(test::FreeLoopbackPort()) +
                    "\nServerExPort=" + std::to_string(clientPort) + "\n[ext]\nguard=1\n[guard]\nMode=2\ncheaters=3\n");
      daemon.reset();  // a daemon that could not bind goes, with its control socket
      daemon =
          std::make_unique<ChildProcess>(KORVEXD_PATH, std::vector<std::string>{"--dir", dir.path(), "--headless"});
      WaitUntil(
          *daemon,
          [](const std::string& out) {
            return out.find("ServerEx ready on port") != std::string::npos ||
                   out.find("address already in use") != std::string::npos;
          },
          30s);
    }
    ASSERT_TRUE(Serving()) << daemon->Output();
    // The socket comes up right after start-up; wait until it answers.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (Ctl({"status"}).code != 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
  }

  bool Serving() const {
    return daemon && daemon->Output().find("ServerEx ready on port " + std::to_string(clientPort)) != std::string::npos;
  }

  CtlResult Ctl(const std::vector<std::string>& command) {
    std::vector<std::string> args{"--dir", dir.path(), "ctl"};
    args.insert(args.end(), command.begin(), command.end());
    CtlResult r;
    r.code = test::RunProgram(KORVEXCTL_PATH, args, 30s, &r.output);
    return r;
  }

  test::TempDir dir;
  int clientPort = 0;
  std::unique_ptr<ChildProcess> daemon;
};

TEST_F(HeadlessControl, EveryCommandRunsOnTheRealDaemon) {
  struct Case {
    std::vector<std::string> command;
    int code;
    std::string expected;  // part of what korvexctl prints
  };
  const std::string socketPath = dir.File("korvexd.sock");
  const Case cases[] = {
      {{"disable"}, 0, "Attention! Now nobody can log in anymore!\n"},
      {{"disable"}, 0, "already disabled\n"},
      {{"enable"}, 0, "Ready to serve!\n"},
      {{"reload-worlds"}, 0, "Server #1: Name = [Demo], IP = [127.0.0.1]"},
      {{"reload-lists"}, 0, "Loaded: 'Black_IPs.txt'\n"},
      {{"test-mode", "on"}, 0, "test-mode on\n"},
      {{"test-mode", "off"}, 0, "test-mode off\n"},
      {{"debug", "on"}, 0, "debug on\n"},
      {{"debug", "off"}, 0, "debug off\n"},
      {{"cheaters", "show"}, 0, "--- " + dir.File("cheaters.txt") + "\n"},
      {{"cheaters", "block"}, 0, "Block all: 0 row(s) affected\n"},
      {{"cheaters", "forgive"}, 0, "Forgive all: "},
      {{"hot-hkeys"}, 0, "--- " + dir.File("Hot_hKeys.txt") + "\n"},
      {{"hot-ids"}, 0, "--- " + dir.File("Hot_IDs.txt") + "\n"},
      {{"status"}, 0, " h 00 m \nServers: 0\nUsers: 0\nCheats: 0\nServed: 0\n"},  // the uptime, not "?"
      {{"log"}, 0, "Welcome to Korvex\n"},
      {{"black-ips"}, 0, "--- " + dir.File("Black_IPs.txt") + "\n10.9.9.9\r\n"},
      {{"test-ids"}, 1, "not available now"},  // test mode is off
      {{"working-directory"}, 0, dir.path() + "\n"},
      {{"log-file", "auth"}, 0, "--- " + dir.File("log/auth/")},
      {{"log-file", "all"}, 1, "not available now"},  // [log] all is off
      {{"homepage"}, 0, "://"},
      {{"shutdown"}, 1, "unknown command"},
      {{"debug", "maybe"}, 1, "unknown command"},
  };
  for (const Case& c : cases) {
    const CtlResult r = Ctl(c.command);
    const std::string name = c.command[0] + (c.command.size() > 1 ? " " + c.command[1] : "");
    EXPECT_EQ(r.code, c.code) << name << "\n" << r.output;
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << name << "\n" << r.output;
  }
  // What the commands did shows in the daemon's own log too, in order.
  ASSERT_TRUE(daemon->WaitForOutput("Ready to serve!", 30s)) << daemon->Output();
  const std::string& log = daemon->Output();
  const size_t disabled = log.find("Attention! Now nobody can log in anymore!");
  ASSERT_NE(disabled, std::string::npos) << log;
  EXPECT_NE(log.find("Ready to serve!", disabled), std::string::npos) << log;
  EXPECT_TRUE(dir.Exists("Hot_IDs.txt"));
  EXPECT_TRUE(dir.Exists("cheaters.txt"));

  // The log pane streams while the follower stays connected.
  ChildProcess follower(KORVEXCTL_PATH, {"--dir", dir.path(), "ctl", "log", "--follow"});
  ASSERT_TRUE(follower.WaitForOutput("Welcome to Korvex\n", 30s)) << follower.Output();
  EXPECT_EQ(Ctl({"disable"}).code, 0);
  EXPECT_TRUE(follower.WaitForOutput("Attention! Now nobody can log in anymore!\n", 30s)) << follower.Output();
  follower.Signal(SIGTERM);
  follower.WaitForExit(10s);
  EXPECT_EQ(Ctl({"enable"}).code, 0) << "the daemon serves on after its follower went away";

  // Clear empties the pane the operator sees, not the files.
  EXPECT_EQ(Ctl({"clear"}).code, 0);
  EXPECT_EQ(Ctl({"log"}).output, "");

  // No daemon: exit code 2, and the closed daemon took its socket with it.
  daemon->Signal(SIGTERM);
  ASSERT_EQ(daemon->WaitForExit(30s), std::optional<int>(0)) << daemon->Output();
  EXPECT_FALSE(dir.Exists("korvexd.sock"));
  const CtlResult gone = Ctl({"status"});
  EXPECT_EQ(gone.code, 2) << gone.output;
  EXPECT_NE(gone.output.find("no daemon at " + socketPath), std::string::npos) << gone.output;
}

TEST_F(HeadlessControl, SocketIsOwnerOnlyAndRefusesOtherUsers) {
  const std::string socketPath = dir.File("korvexd.sock");
  struct stat st {};
  ASSERT_EQ(::lstat(socketPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  if (::geteuid() != 0) GTEST_SKIP() << "a peer of another uid needs root to play it";
  // The build's korvexctl may lie under a directory "nobody" cannot enter (a
  // checkout in a private home or a mktemp folder): it runs a copy instead.
  test::TempDir bin;
  ASSERT_EQ(::chmod(bin.path().c_str(), 0711), 0);
  const std::string ctl = bin.File("korvexctl");
  std::filesystem::copy_file(KORVEXCTL_PATH, ctl);
  ASSERT_EQ(::chmod(ctl.c_str(), 0755), 0);
  // Let "nobody" reach the directory; the socket's own mode still keeps it out.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  const std::vector<std::string> status{"--dir", dir.path(), "ctl", "status"};
  CtlResult r = RunCtlAs(ctl, kNobody, status);
  ASSERT_NE(r.code, 126) << "cannot drop to uid " << kNobody;
  ASSERT_NE(r.code, 127) << "uid " << kNobody << " cannot run " << ctl;
  EXPECT_EQ(r.code, 2) << r.output;
  EXPECT_NE(r.output.find("Permission denied"), std::string::npos) << r.output;

  // With the mode opened by hand, the daemon's own check of the peer refuses.
  ASSERT_EQ(::chmod(socketPath.c_str(), 0666), 0);
  r = RunCtlAs(ctl, kNobody, status);
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("permission denied"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Servers:"), std::string::npos) << r.output;
  const std::vector<std::string> disable{"--dir", dir.path(), "ctl", "disable"};
  EXPECT_EQ(RunCtlAs(ctl, kNobody, disable).code, 1);

  // Root and the daemon's own user (here the same) are served, and the
  // refused peer's command never ran.
  r = RunCtlAs(ctl, 0, {"--dir", dir.path(), "ctl", "log"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("Welcome to Korvex"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Attention! Now nobody can log in anymore!"), std::string::npos) << r.output;
}

// A reload applies what it can at once, names what waits for a restart, and
// drops no connection.
TEST_F(HeadlessControl, SighupReloadsKorvexIniAndTheListFiles) {
  // Before: loopback is not on the black list and gets its Init packet.
  {
    client::FrameConnection c("127.0.0.1", clientPort, 10s);
    EXPECT_EQ(c.ReceiveFrame(30s).status, client::FrameConnection::Status::kFrame) << daemon->Output();
  }
  client::FrameConnection before("127.0.0.1", clientPort, 10s);
  ASSERT_EQ(before.ReceiveFrame(30s).status, client::FrameConnection::Status::kFrame) << daemon->Output();

  const size_t mark = daemon->Output().size();
  dir.Write("Black_IPs.txt", "10.9.9.9\r\n127.0.0.*\r\n");
  std::string ini = dir.Read("Korvex.ini");
  const std::string port = "ServerExPort=" + std::to_string(clientPort);
  ini.replace(ini.find(port), port.size(), "ServerExPort=" + std::to_string(clientPort + 1));
  dir.Write("Korvex.ini", ini + "[log]\nall=1\n[admin]\npassword=Sekrit99\n");
  daemon->Signal(SIGHUP);
  // Start-up loaded the file too: the line must come after the signal.
  EXPECT_TRUE(WaitForOutputAfter(*daemon, mark, "Loaded: 'Black_IPs.txt'\n", 30s)) << daemon->Output();
  const std::string reloaded = daemon->Output().substr(mark);
  EXPECT_FALSE(before.WaitForClose(100ms)) << "the reload dropped a connection";
  EXPECT_NE(reloaded.find("Korvex.ini reloaded, now in effect: [admin] password, [log] all\n"), std::string::npos)
      << reloaded;
  EXPECT_NE(reloaded.find("Korvex.ini changes that need a restart (still the old values): [Main] ServerExPort\n"),
            std::string::npos)
      << reloaded;
  EXPECT_EQ(reloaded.find("Sekrit99"), std::string::npos) << "a secret's value never reaches the log";
  EXPECT_TRUE(dir.Exists("log/all")) << "[log] all took effect at once";

  // After: the reloaded list refuses loopback: closed without an Init packet.
  client::FrameConnection c("127.0.0.1", clientPort, 10s);
  EXPECT_EQ(c.ReceiveFrame(30s).status, client::FrameConnection::Status::kClosed) << daemon->Output();
  EXPECT_EQ(Ctl({"status"}).code, 0) << "SIGHUP does not end the daemon";
  const CtlResult again = Ctl({"reload"});
  EXPECT_EQ(again.code, 0) << again.output;
  EXPECT_NE(again.output.find("need a restart (still the old values): [Main] ServerExPort\n"), std::string::npos)
      << again.output;
  EXPECT_NE(again.output.find("Loaded: 'Black_IPs.txt'"), std::string::npos) << again.output;
}

}  // namespace
}  // namespace korvex
