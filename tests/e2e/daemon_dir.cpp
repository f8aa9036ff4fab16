// The shared program directory and daemon of the whole-login tests.
#include "daemon_dir.h"

#include <chrono>

#include "base/settings.h"
#include "base/text.h"

namespace korvex::test {

using namespace std::chrono_literals;

// Every call targets this directory, and each run overwrites ctlOutput_, so CtlOutput() holds only
// the latest korvexctl run.
bool DaemonDir::Ctl(const std::vector<std::string>& args) {
  std::vector<std::string> all{"--dir", dir_.path()};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(KORVEXCTL_PATH, all, 30s, &ctlOutput_) == 0;
}

bool DaemonDir::AddAccount(const std::string& name, const std::string& password) {
  // The values go in as the shell's positional parameters ($0 korvexctl, $1 directory, $2
  // password, $3 name), not spliced into the command text, so spaces or quotes in them cannot
  // change the command.
  return RunProgram("/bin/sh",
                    {"-c", "printf '%s\\n' \"$2\" | \"$0\" --dir \"$1\" account add \"$3\"", KORVEXCTL_PATH,
                     dir_.path(), password, name},
                    30s, &ctlOutput_) == 0;
}

bool DaemonDir::Start(const std::string& settings) {
  const int clientPort = FreeLoopbackPort();
  // The client port is picked first because the ready line names it.
  return StartOn(settings, FreeLoopbackPort(), clientPort, "ServerEx ready on port " + std::to_string(clientPort));
}

bool DaemonDir::StartOn(const std::string& settings, int worldPort, int clientPort, const std::string& ready) {
  worldPort_ = worldPort;
  clientPort_ = clientPort;
  // Keys in `settings` without a section header of their own fall into [Main].
  dir_.Write("Korvex.ini", "[Main]\nListenAddress=127.0.0.1\nServerPort=" + std::to_string(worldPort_) +
                               "\nServerExPort=" + std::to_string(clientPort_) + "\n" + settings);
  // Because exec replaces the shell, the ChildProcess pid is korvexd itself, so Signal(SIGTERM)
  // reaches the daemon.
  if (openFilesLimit_ > 0) {
    // The shell's ulimit sets both limits; exec keeps the pid.
    daemon_ = std::make_unique<ChildProcess>(
        "/bin/sh", std::vector<std::string>{"-c", "ulimit -n " + std::to_string(openFilesLimit_) + " && exec \"$0\" \"$@\"",
                                            KORVEXD_PATH, "--dir", dir_.path(), "--headless"});
  } else {
    daemon_ =
        std::make_unique<ChildProcess>(KORVEXD_PATH, std::vector<std::string>{"--dir", dir_.path(), "--headless"});
  }
  // On timeout daemon_ stays set, so Failure() and Daemon() still show what it printed.
  return daemon_->WaitForOutput(ready, 20s);
}

bool DaemonDir::StartWithOneWorld(const std::string& settings) {
  // The && chain stops at the first failed step, leaving its output in CtlOutput().
  return Ctl({"init-db"}) && Ctl({"world", "add", "1", "Sim", "127.0.0.1"}) && AddAccount(kAccount, kPassword) &&
         Start(settings);
}

client::LoginOptions DaemonDir::ClientOptions(std::chrono::milliseconds timeout) const {
  client::LoginOptions options;
  options.timeout = timeout;
  options.staticKey = HexToBytes(kDefaultBlowfishKey);
  return options;
}

client::LoginClient DaemonDir::NewClient(std::chrono::milliseconds timeout) const {
  // Uses clientPort_, so it only reaches a daemon after Start or StartOn.
  return client::LoginClient("127.0.0.1", clientPort_, ClientOptions(timeout));
}

}  // namespace korvex::test
