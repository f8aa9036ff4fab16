// The korvexd of the end-to-end login tests.
#include "login_daemon.h"

#include <chrono>

#include "shell/settings.h"
#include "shell/text.h"

namespace korvex::test {

using namespace std::chrono_literals;

// Runs the steps in order, and the first failing step sets `error` and returns; only a failed
// init-db also sets `skipped`.
void LoginDaemon::Start(const std::string& extraIni) {
  std::string output;
  if (RunProgram(KORVEXCTL_PATH, {"--dir", dir.path(), "init-db"}, 30s, &output) != 0) {
    skipped = true;
    error = "korvexctl cannot create a database: " + output;
    return;
  }
  if (RunProgram(KORVEXCTL_PATH, {"--dir", dir.path(), "world", "add", "1", "Sim", "127.0.0.1"}, 30s, &output) != 0) {
    error = "world add: " + output;
    return;
  }
  // korvexctl reads the password from standard input, so it is piped in through the shell, with $0
  // as korvexctl and $1 as the directory.
  if (RunProgram("/bin/sh",
                 {"-c", std::string("printf '") + kPassword + "\\n' | \"$0\" --dir \"$1\" account add " + kAccount,
                  KORVEXCTL_PATH, dir.path()},
                 30s, &output) != 0) {
    error = "account add: " + output;
    return;
  }
  worldPort = FreeLoopbackPort();
  clientPort = FreeLoopbackPort();
  dir.Write("Korvex.ini", "[Main]\nServerPort=" + std::to_string(worldPort) +
                              "\nServerExPort=" + std::to_string(clientPort) + "\n" + extraIni);
  daemon = std::make_unique<ChildProcess>(KORVEXD_PATH, std::vector<std::string>{"--dir", dir.path(), "--headless"});
  // On a timeout `daemon` is still set, but `error` makes Started() false.
  if (!daemon->WaitForOutput("ServerEx ready on port " + std::to_string(clientPort), 20s)) {
    error = "the daemon did not get ready:\n" + daemon->Output();
  }
}

client::LoginOptions LoginDaemon::ClientOptions(std::chrono::milliseconds timeout) const {
  client::LoginOptions options;
  options.timeout = timeout;
  // The settings file written above sets no key, so the client uses the default BlowfishKey (hex),
  // as the daemon does.
  options.staticKey = HexToBytes(TSettings{}.BlowfishKey);
  return options;
}

}  // namespace korvex::test
