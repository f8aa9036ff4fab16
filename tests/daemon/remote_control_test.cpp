// korvexctl's ctl commands against a whole daemon whose main loop runs on its
// own thread, as in a headless run: every command, through the socket.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "daemon/control_commands.h"
#include "daemon/daemon.h"
#include "net/control_socket.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "tools/ctl_command.h"

namespace korvex {
namespace {

// Fixture with a whole daemon whose loop runs on its own thread. The control socket posts each
// request onto that loop, so commands run there just as menu clicks would.
struct RemoteControlFixture : ::testing::Test {
  test::FakeClock clock;
  SeededRandom random{11};
  test::TempDir dir;
  Daemon d{clock, random, dir.path()};
  // Remote commands go through d.commands, the same object the menu uses, and so follow the same
  // rules for hidden and disabled entries.
  ControlCommands control{d.commands, d.view, d.settings};
  ControlSocket socket{dir.File(kControlSocketName), [this](std::function<void()> fn) { d.loop.Post(std::move(fn)); },
                       [this](const std::string& line, std::function<void(ControlReply)> reply) {
                         control.Execute(line, std::move(reply));
                       },
                       d.view};
  std::thread mainThread;

  void SetUp() override {
    d.settings.ExtGuard = true;
    d.settings.GuardMode = 2;
    d.settings.Cheaters = 5;
    // The guard settings and menu rules are applied before the socket starts, so the hot-list and
    // cheater commands are available from the first request.
    ApplyGuardMenuRules(d.view.Menu(), d.settings);
    MarkServiceStarted(d.view.Menu());
    d.settings.ServerEnabled = true;
    std::string error;
    ASSERT_TRUE(socket.Start(error)) << error;
    // The loop starts only after the socket is listening. From here on, daemon state is read
    // through OnMain.
    mainThread = std::thread([this] { d.loop.Run(); });
  }
  void TearDown() override {
    // The socket is stopped on the loop thread while the loop still runs; only then is the loop
    // stopped and its thread joined.
    OnMainThread([this] { socket.Stop(); });
    d.loop.Stop();
    mainThread.join();
  }

  struct Result {
    int code;
    std::string out, err;
  };
  Result Ctl(const std::string& command) {
    std::ostringstream out, err;
    // Runs a ctl command over the socket path and captures its exit code, standard output and
    // standard error separately.
    const int code = RunCtl(socket.Path(), command, out, err);
    return {code, out.str(), err.str()};
  }
  // Runs fn on the main loop's thread and waits for it.
  void OnMainThread(const std::function<void()>& fn) {
    std::promise<void> done;
    // The lambda captures done by reference. That is sound because OnMainThread does not return
    // until the posted lambda has set done.
    d.loop.Post([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
  template <typename T>
  T OnMain(std::function<T()> read) {
    // Reads a value on the loop thread and hands it back to the test thread.
    T value{};
    OnMainThread([&] { value = read(); });
    return value;
  }
};

TEST_F(RemoteControlFixture, EveryCommandActsOnTheDaemon) {
  Result r = Ctl("disable");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Attention! Now nobody can log in anymore!"), std::string::npos) << r.out;
  EXPECT_FALSE(OnMain<bool>([&] { return d.settings.ServerEnabled.load(); }));
  r = Ctl("enable");
  EXPECT_NE(r.out.find("Ready to serve!"), std::string::npos) << r.out;
  EXPECT_TRUE(OnMain<bool>([&] { return d.settings.ServerEnabled.load(); }));

  dir.Write("Black_IPs.txt", "192.168.1.?\r\n");
  r = Ctl("reload-lists");
  EXPECT_NE(r.out.find("Loaded: 'Black_IPs.txt'"), std::string::npos) << r.out;
  // Matches is called from the test thread, not through OnMain.
  EXPECT_TRUE(d.lists.BlackIps.Matches("192.168.1.7"));  // the list takes its own lock

  EXPECT_EQ(Ctl("test-mode on").code, 0);
  EXPECT_TRUE(OnMain<bool>([&] { return d.settings.Test; }));
  EXPECT_EQ(Ctl("test-mode off").code, 0);
  EXPECT_FALSE(OnMain<bool>([&] { return d.settings.Test; }));
  EXPECT_EQ(Ctl("debug on").code, 0);
  EXPECT_TRUE(OnMain<bool>([&] { return d.settings.DebugMode.load(); }));
  EXPECT_EQ(Ctl("debug off").code, 0);

  OnMainThread([&] { d.lists.HotIds.Add("mallory"); });
  r = Ctl("hot-ids");
  // A hot-list command prints "--- " and the file path, then the file's content. The empty hKeys
  // list prints the header line only.
  EXPECT_EQ(r.out, "--- " + dir.File("Hot_IDs.txt") + "\nmallory\r\n");
  r = Ctl("hot-hkeys");
  EXPECT_EQ(r.out, "--- " + dir.File("Hot_hKeys.txt") + "\n");
  for (const char* command : {"reload-worlds", "cheaters block", "cheaters forgive", "cheaters show"}) {
    EXPECT_EQ(Ctl(command).code, 0) << command;
  }

  OnMainThread([&] { d.view.SetStatus(StatusPanel::Served, "Served: 4"); });
  r = Ctl("status");
  // status prints one panel per line. Uptime still shows its start text because no timer tick has
  // run.
  EXPECT_EQ(r.out, "Uptime: ? d ?? h ?? m\nServers: 0\nUsers: 0\nCheats: 0\nServed: 4\n");
  r = Ctl("log");
  EXPECT_NE(r.out.find("Ready to serve!\n"), std::string::npos) << r.out;

  r = Ctl("shutdown");
  // shutdown is not a ctl command, so the tool exits with code 1 and reports it on standard error.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("unknown command"), std::string::npos);
}

TEST_F(RemoteControlFixture, HiddenEntriesAreRefusedRemotelyToo) {
  // Guard rules are reapplied on the loop thread with ExtGuard off, which hides the hot-list and
  // cheater entries.
  OnMainThread([&] {
    d.settings.ExtGuard = false;
    ApplyGuardMenuRules(d.view.Menu(), d.settings);
  });
  for (const char* command : {"hot-ids", "hot-hkeys", "cheaters block"}) {
    const Result r = Ctl(command);
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_NE(r.err.find("not available"), std::string::npos) << r.err;
  }
  // No hot-list file was written, so the refused command had no effect.
  EXPECT_FALSE(dir.Exists("Hot_IDs.txt"));
}

}  // namespace
}  // namespace korvex
