// The start the whole-login tests share: a program directory made with
// korvexctl (database, worlds, accounts), korvexd running headless on it, and
// game clients built with the daemon's default keys.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "tools/client/login_client.h"

namespace korvex::test {

class DaemonDir {
 public:
  // korvexctl on this directory; false when it fails (its output is in CtlOutput()).
  bool Ctl(const std::vector<std::string>& args);
  // Adds an account; the password goes in on standard input, as an operator types it.
  bool AddAccount(const std::string& name, const std::string& password);
  // Writes Korvex.ini with two fresh loopback ports followed by `settings`,
  // starts korvexd and waits until it serves clients.
  bool Start(const std::string& settings);
  // Starts the daemon under this open-files limit (soft and hard), as `ulimit -n` would.
  void LimitOpenFiles(int limit) { openFilesLimit_ = limit; }
  // The same on the ports given (the two daemons of a standby pair share
  // them), waiting for `ready` in the daemon's output.
  bool StartOn(const std::string& settings, int worldPort, int clientPort, const std::string& ready);

  // The usual start of a login test: a database with world 1 at 127.0.0.1 and
  // the account kAccount, then Start(settings). False when a step fails; the
  // output is in CtlOutput() or the daemon's.
  bool StartWithOneWorld(const std::string& settings);
  static constexpr const char* kAccount = "alice";
  static constexpr const char* kPassword = "Wonder1";

  // A game client with the daemon's default keys; each wait gives up after `timeout`.
  client::LoginOptions ClientOptions(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  client::LoginClient NewClient(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  const TempDir& Dir() const { return dir_; }
  const std::string& CtlOutput() const { return ctlOutput_; }
  // What explains a failed start: korvexctl's last output and the daemon's.
  std::string Failure() const { return ctlOutput_ + (daemon_ ? "\n" + daemon_->Output() : std::string()); }
  ChildProcess& Daemon() { return *daemon_; }
  int WorldPort() const { return worldPort_; }
  int ClientPort() const { return clientPort_; }

 private:
  TempDir dir_;
  std::string ctlOutput_;
  int worldPort_ = 0;
  int clientPort_ = 0;
  std::unique_ptr<ChildProcess> daemon_;
  int openFilesLimit_ = 0;  // 0: the test's own
};

}  // namespace korvex::test
