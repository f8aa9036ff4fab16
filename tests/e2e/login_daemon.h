// A korvexd ready for logins: a program directory made with korvexctl (world 1
// registered at 127.0.0.1, account "alice" with password "Wonder1"), free
// loopback ports, and the daemon started headless on them.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "tools/client/login_client.h"

namespace korvex::test {

class LoginDaemon {
 public:
  static constexpr const char* kAccount = "alice";
  static constexpr const char* kPassword = "Wonder1";

  // Makes the directory and starts the daemon with `extraIni` appended to the
  // settings file. Sets `skipped` (with the reason in `error`) when korvexctl
  // cannot create a database, and `error` when anything else fails.
  void Start(const std::string& extraIni);
  bool Started() const { return daemon != nullptr && error.empty(); }

  // A game client whose every wait for the daemon gives up after `timeout`.
  client::LoginOptions ClientOptions(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  client::LoginClient NewClient(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return client::LoginClient("127.0.0.1", clientPort, ClientOptions(timeout));
  }

  TempDir dir;
  int worldPort = 0;
  int clientPort = 0;
  std::unique_ptr<ChildProcess> daemon;
  bool skipped = false;
  std::string error;
};

// In a fixture's SetUp: starts the daemon or skips / fails the test.
#define KORVEX_START_LOGIN_DAEMON(d, extraIni)      \
  do {                                              \
    (d).Start(extraIni);                            \
    if ((d).skipped) GTEST_SKIP() << (d).error;     \
    ASSERT_TRUE((d).Started()) << (d).error;        \
  } while (0)

}  // namespace korvex::test
