// The terminal window as an operator meets it, driven through tmux: the status
// bar, a menu opened with its accelerator, and the quit question answered
// Cancel, then OK. Every wait is bounded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTmux = "/usr/bin/tmux";

// A private tmux server for one test, removed with everything in it.
class TmuxWindow {
 public:
  TmuxWindow() : socket_("korvex-e2e-" + std::to_string(::getpid())) {}
  ~TmuxWindow() { Tmux({"kill-server"}); }

  bool Start(const std::string& command) {
    return Tmux({"new-session", "-d", "-x", "120", "-y", "30", "-s", "w", command}) == 0;
  }
  int Tmux(std::vector<std::string> args, std::string* output = nullptr) const {
    args.insert(args.begin(), {"-L", socket_, "-f", "/dev/null"});
    return test::RunProgram(kTmux, args, 10s, output);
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
  // Polls the screen until it shows (or no longer shows) the text, for at most `timeout`.
  bool WaitFor(const std::string& text, bool present = true, std::chrono::milliseconds timeout = 10s) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
      if ((Screen().find(text) != std::string::npos) == present) return true;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

 private:
  std::string socket_;
};

TEST(TerminalWindow, MenuByAcceleratorStatusBarAndQuitQuestion) {
  test::TempDir dir;
  dir.Write("Hot_IDs.txt", "left from a run\r\n");
  TmuxWindow window;
  ASSERT_TRUE(window.Start(std::string(KORVEXD_PATH) + " --dir " + dir.path() + "; echo EXIT=$?; sleep 30"));

  ASSERT_TRUE(window.WaitFor("Welcome to Korvex")) << window.Screen();
  for (const char* text : {"Uptime: ? d ?? h ?? m", "Servers: 0", "Users: 0", "Cheats: 0", "Served: 0",
                           "Server  Files  Log  Help", "Korvex"}) {
    EXPECT_NE(window.Screen().find(text), std::string::npos) << text << "\n" << window.Screen();
  }

  // Alt+L opens the Log menu; with [log] all off its entry is not there.
  window.Keys({"M-l"});
  ASSERT_TRUE(window.WaitFor("Open 'Auth'")) << window.Screen();
  const std::string logMenu = window.Screen();
  EXPECT_NE(logMenu.find("Open 'Guard'"), std::string::npos) << logMenu;
  EXPECT_NE(logMenu.find("Debug"), std::string::npos) << logMenu;
  EXPECT_EQ(logMenu.find("Open 'All'"), std::string::npos) << logMenu;
  window.Keys({"Escape"});
  ASSERT_TRUE(window.WaitFor("Open 'Auth'", false)) << window.Screen();

  window.Keys({"C-c"});
  ASSERT_TRUE(window.WaitFor("Are you want quit?")) << window.Screen();
  window.Keys({"Right"});
  window.Keys({"Enter"});  // Cancel
  ASSERT_TRUE(window.WaitFor("Are you want quit?", false)) << window.Screen();
  EXPECT_EQ(window.Screen().find("EXIT="), std::string::npos) << window.Screen();
  EXPECT_TRUE(dir.Exists("Hot_IDs.txt")) << "Cancel changes nothing";

  window.Keys({"C-c"});
  ASSERT_TRUE(window.WaitFor("Are you want quit?")) << window.Screen();
  window.Keys({"Enter"});  // OK
  ASSERT_TRUE(window.WaitFor("EXIT=")) << window.Screen();
  EXPECT_FALSE(dir.Exists("Hot_IDs.txt")) << "the hot list files go with a confirmed close";
  // The terminal is itself again: no window remains on the screen.
  EXPECT_EQ(window.Screen().find("Uptime:"), std::string::npos) << window.Screen();
}

}  // namespace
}  // namespace korvex
