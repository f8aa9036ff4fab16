// The terminal window as an operator meets it, driven through tmux: the status
// bar, menus opened with their accelerators, Disable and Enable, the quit
// question answered Cancel, then OK, and the terminal given back on every way
// out, a crash included. Every wait is bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTmux = "/usr/bin/tmux";

bool HaveTmux() { return ::access(kTmux, X_OK) == 0; }

// A private tmux server for one window (its own -L socket), killed with
// everything in it when the test ends, whatever happened.
class TmuxWindow {
 public:
  TmuxWindow() : socket_("korvex-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(next_++)) {}
  ~TmuxWindow() { Tmux({"kill-server"}); }
  TmuxWindow(const TmuxWindow&) = delete;
  TmuxWindow& operator=(const TmuxWindow&) = delete;

  bool Start(const std::string& command, const std::string& workDir) {
    return Tmux({"new-session", "-d", "-x", "120", "-y", "30", "-c", workDir, "-s", "w", command}) == 0;
  }
  int Tmux(std::vector<std::string> args, std::string* output = nullptr) const {
    args.insert(args.begin(), {"-L", socket_, "-f", "/dev/null"});
    return test::RunProgram(kTmux, args, 30s, output);
  }
  void Keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args{"send-keys", "-t", "w"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }
  std::string Screen() const {
    std::string out;
    Tmux({"capture-pane", "-p", "-t", "w"}, &out);
    return out;
  }
  // A pane flag such as alternate_on or cursor_flag.
  std::string Format(const std::string& name) const {
    std::string out;
    Tmux({"display-message", "-p", "-t", "w", "#{" + name + "}"}, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // Polls the screen until it shows (or no longer shows) the text, for at most
  // `timeout`; generous, as the machine may be busy.
  bool WaitFor(const std::string& text, bool present = true, std::chrono::milliseconds timeout = 30s) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
      if ((Screen().find(text) != std::string::npos) == present) return true;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

 private:
  static inline std::atomic<int> next_{0};
  std::string socket_;
};

// The shell line around korvexd: the terminal's modes before and after it
// (`stty -g`), its exit status on the screen, then the pane stays open.
std::string Wrapped(const test::TempDir& dir) {
  const std::string d = dir.path();
  return "ulimit -c 0; stty -g > " + d + "stty.before; sh -c 'echo $$ > " + d + "korvexd.pid; exec " + KORVEXD_PATH +
         " --dir " + d + "'; echo EXIT=$?; stty -g > " + d + "stty.after; sleep 600";
}

// The terminal is itself again: main screen, cursor shown, the modes it had.
void ExpectTerminalRestored(const TmuxWindow& window, const test::TempDir& dir) {
  EXPECT_EQ(window.Format("alternate_on"), "0") << window.Screen();
  EXPECT_EQ(window.Format("cursor_flag"), "1");
  EXPECT_EQ(window.Screen().find("Uptime:"), std::string::npos) << window.Screen();
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!dir.Exists("stty.after") && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(dir.Exists("stty.before"));
  EXPECT_EQ(dir.Read("stty.after"), dir.Read("stty.before")) << "terminal modes left changed";
}

TEST(TerminalWindow, MenuByAcceleratorStatusBarAndQuitQuestion) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  // A port found free may be taken by another program before the daemon binds
  // it: then a fresh directory and window try again.
  std::unique_ptr<test::TempDir> serving;
  std::unique_ptr<TmuxWindow> window;
  for (int attempt = 0; attempt < 3 && !serving; ++attempt) {
    window.reset();
    auto dir = std::make_unique<test::TempDir>();
    std::string out;
    if (test::RunProgram(KORVEXCTL_PATH, {"--dir", dir->path(), "init-db", "--demo"}, 30s, &out) != 0) {
      GTEST_SKIP() << "korvexctl cannot create a demo database: " << out;
    }
    dir->Write("Korvex.ini", "[Main]\nListenAddress=127.0.0.1\nServerPort=" + std::to_string(test::FreeLoopbackPort()) +
                                 "\nServerExPort=" + std::to_string(test::FreeLoopbackPort()) + "\n");
    dir->Write("Hot_IDs.txt", "left from a run\r\n");
    window = std::make_unique<TmuxWindow>();
    ASSERT_TRUE(window->Start(Wrapped(*dir), dir->path()));
    if (window->WaitFor("ServerEx ready on port")) serving = std::move(dir);
  }
  ASSERT_TRUE(serving) << window->Screen();
  const test::TempDir& dir = *serving;

  EXPECT_EQ(window->Format("alternate_on"), "1") << "the window has its own screen";
  for (const char* text : {"Uptime: ? d ?? h ?? m", "Servers: 0", "Users: 0", "Cheats: 0", "Served: 0",
                           "Server  Files  Log  Help", "Korvex", "Welcome to Korvex"}) {
    EXPECT_NE(window->Screen().find(text), std::string::npos) << text << "\n" << window->Screen();
  }

  // Alt+L opens the Log menu; with [log] all off its entry is not there.
  window->Keys({"M-l"});
  ASSERT_TRUE(window->WaitFor("Open 'Auth'")) << window->Screen();
  const std::string logMenu = window->Screen();
  EXPECT_NE(logMenu.find("Open 'Guard'"), std::string::npos) << logMenu;
  EXPECT_NE(logMenu.find("Debug"), std::string::npos) << logMenu;
  EXPECT_EQ(logMenu.find("Open 'All'"), std::string::npos) << logMenu;
  window->Keys({"Escape"});
  ASSERT_TRUE(window->WaitFor("Open 'Auth'", false)) << window->Screen();

  // Alt+S opens the Server menu on its first entry: Disable, then Enable.
  constexpr const char* kDisabled = "Attention! Now nobody can log in anymore!";
  constexpr const char* kEnabled = "Ready to serve!";
  window->Keys({"M-s"});
  ASSERT_TRUE(window->WaitFor("Reload worlds")) << window->Screen();
  EXPECT_NE(window->Screen().find("Disable"), std::string::npos) << window->Screen();
  window->Keys({"Enter"});
  ASSERT_TRUE(window->WaitFor(kDisabled)) << window->Screen();
  window->Keys({"M-s"});
  ASSERT_TRUE(window->WaitFor("Reload worlds")) << window->Screen();
  EXPECT_NE(window->Screen().find("Enable"), std::string::npos) << window->Screen();
  window->Keys({"Enter"});
  ASSERT_TRUE(window->WaitFor(kEnabled)) << window->Screen();
  const std::string pane = window->Screen();
  EXPECT_LT(pane.find(kDisabled), pane.find(kEnabled)) << pane;

  window->Keys({"C-c"});
  ASSERT_TRUE(window->WaitFor("Are you want quit?")) << window->Screen();
  window->Keys({"Right"});
  window->Keys({"Enter"});  // Cancel
  ASSERT_TRUE(window->WaitFor("Are you want quit?", false)) << window->Screen();
  EXPECT_EQ(window->Screen().find("EXIT="), std::string::npos) << window->Screen();
  EXPECT_TRUE(dir.Exists("Hot_IDs.txt")) << "Cancel changes nothing";

  window->Keys({"C-c"});
  ASSERT_TRUE(window->WaitFor("Are you want quit?")) << window->Screen();
  window->Keys({"Enter"});  // OK
  ASSERT_TRUE(window->WaitFor("EXIT=")) << window->Screen();
  EXPECT_NE(window->Screen().find("EXIT=0"), std::string::npos) << window->Screen();
  EXPECT_FALSE(dir.Exists("Hot_IDs.txt")) << "the hot list files go with a confirmed close";
  ExpectTerminalRestored(*window, dir);
}

// A crash must not leave the operator's terminal raw and on the window's
// screen: the window gives it back, then the signal ends the process as usual.
TEST(TerminalWindow, FatalSignalsRestoreTheTerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  for (const int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT}) {
    SCOPED_TRACE(::strsignal(signo));
    test::TempDir dir;  // no database: start-up halts, the window stays
    TmuxWindow window;
    ASSERT_TRUE(window.Start(Wrapped(dir), dir.path()));
    ASSERT_TRUE(window.WaitFor("Welcome to Korvex")) << window.Screen();
    ASSERT_EQ(window.Format("alternate_on"), "1");
    const pid_t pid = std::stoi(dir.Read("korvexd.pid"));
    ASSERT_EQ(::kill(pid, signo), 0);
    ASSERT_TRUE(window.WaitFor("EXIT=")) << window.Screen();
    EXPECT_NE(window.Screen().find("EXIT=" + std::to_string(128 + signo)), std::string::npos)
        << "ended by the signal itself\n"
        << window.Screen();
    ExpectTerminalRestored(window, dir);
  }
}

}  // namespace
}  // namespace korvex
