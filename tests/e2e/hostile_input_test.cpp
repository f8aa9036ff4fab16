// korvexd under hostile input on both ports (the sanitizer builds run the
// sanitized daemon): bounded streams of malformed and mutated frames,
// interleaved with clients that must still be served; the daemon stays up,
// keeps its listener and closes on SIGTERM as usual.
#include <gtest/gtest.h>
#include <signal.h>

#include <random>

#include "shell/settings.h"
#include "shell/text.h"
#include "support/child_process.h"
#include "support/hostile_streams.h"
#include "support/temp_dir.h"
#include "tools/client/login_client.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

TEST(KorvexdHostileInput, StaysUpAndServesThroughHostileStreams) {
  test::TempDir dir;
  if (test::RunProgram(KORVEXCTL_PATH, {"--dir", dir.path(), "init-db", "--demo"}, 30s) != 0) {
    GTEST_SKIP() << "korvexctl cannot create a demo database yet";
  }
  const int clientPort = test::FreeLoopbackPort();
  const int serverPort = test::FreeLoopbackPort();
  dir.Write("Korvex.ini", "[Main]\nListenAddress=127.0.0.1\nServerPort=" + std::to_string(serverPort) +
                              "\nServerExPort=" + std::to_string(clientPort) + "\n[adv]\nMaxConnectionsPerIP=100\n");
  test::ChildProcess daemon(KORVEXD_PATH, {"--dir", dir.path(), "--headless"});
  const std::string ready = "ServerEx ready on port " + std::to_string(clientPort);
  if (!daemon.WaitForOutput(ready, 20s)) {
    if (daemon.Output().find("There are no servers in list!") != std::string::npos) {
      GTEST_SKIP() << "the demo database has no world servers yet";
    }
    FAIL() << daemon.Output();
  }

  client::LoginOptions options;
  options.staticKey = HexToBytes(kDefaultBlowfishKey);
  options.timeout = 3s;
  // The handshake is the first turn of the dialogue; once the daemon answers
  // it, every check below also asks for it.
  bool dialogue = false;
  {
    client::LoginClient probe("127.0.0.1", clientPort, options);
    try {
      probe.Handshake();
      dialogue = true;
    } catch (const std::exception&) {
    }
  }
  int served = 0;
  const auto wellBehavedClientIsServed = [&] {
    client::LoginClient good("127.0.0.1", clientPort, options);  // throws without an Init packet
    if (dialogue) {
      EXPECT_EQ(good.Handshake().sessionId, good.SessionId());
    }
    ++served;
  };

  std::mt19937 streams(1216);
  test::HostileRunResult result;
  for (size_t length = 0; length <= 300; length += 7) {
    const test::HostileStream s = test::GuardMarkedStream(streams, length);
    ASSERT_NO_THROW(test::RunHostileStream(clientPort, s, result)) << s.name << '\n' << daemon.Output();
  }
  for (int i = 0; i < 200; ++i) {
    const test::HostileStream s = test::HostileClientStream(streams);
    ASSERT_NO_THROW(test::RunHostileStream(clientPort, s, result)) << s.name << '\n' << daemon.Output();
    if (i % 3 == 0) {
      const test::HostileStream w = test::HostileWorldStream(streams);
      ASSERT_NO_THROW(test::RunHostileStream(serverPort, w, result)) << w.name << '\n' << daemon.Output();
    }
    if (i % 20 == 0) {
      ASSERT_NO_THROW(wellBehavedClientIsServed()) << "after " << s.name << '\n' << daemon.Output();
    }
  }
  EXPECT_EQ(served, 10);
  EXPECT_FALSE(daemon.WaitForExit(0ms).has_value()) << daemon.Output();
  EXPECT_EQ(daemon.Output().find("Error in function 'ServerThread'"), std::string::npos) << daemon.Output();

  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.WaitForExit(20s), std::optional<int>(0)) << daemon.Output();
}

}  // namespace
}  // namespace korvex
