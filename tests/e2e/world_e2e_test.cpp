// Both world-server dialects against the real korvexd at once: an emulator
// world server and a native one, played by the simulator and told apart by the
// address each connects from. Clients log in to both; a double login is
// refused "in use" and the world that holds the account is told to drop it in
// its own dialect; the world's logout lets the next login in; a world that
// goes away has its players marked logged out in the database.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/random.h"
#include "base/settings.h"
#include "daemon_dir.h"
#include "db/sqlite_database.h"
#include "tools/world_sim/world_sim.h"
#include "world/link_messages.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kZarnWorld = 1;    // connects from 127.0.0.1, the emulator address
constexpr uint8_t kNativeWorld = 2;  // connects from 127.0.0.2
constexpr int kWaitMs = 10000;
constexpr const char* kPassword = "Wonder1";
constexpr uint8_t kInUse = 0x07;

struct Granted {
  uint32_t uid = 0;
  uint32_t sessionId = 0;
  uint32_t playKey = 0;
  client::ServerList list;
};

class WorldE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!program.Ctl({"init-db"})) GTEST_SKIP() << "korvexctl cannot create a database: " << program.CtlOutput();
    ASSERT_TRUE(program.Ctl({"world", "add", "1", "Emulated", "127.0.0.1"})) << program.CtlOutput();
    ASSERT_TRUE(program.Ctl({"world", "add", "2", "Native", "127.0.0.1", "--inner-ip", "127.0.0.2", "--port", "7778"}))
        << program.CtlOutput();
    for (const char* account : {"alice", "bob", "carol"}) ASSERT_TRUE(program.AddAccount(account, kPassword));
    ASSERT_TRUE(program.Start("[ZarnJ]\nIP=127.0.0.1\n")) << program.Daemon().Output();

    WorldSimOptions zarnOptions;
    zarnOptions.dialect = WorldDialect::Zarn;
    zarnOptions.initialKey = kDefaultZarnInitialKey;
    zarnOptions.auth.wantedId = kZarnWorld;
    zarn = std::make_unique<WorldSimConnection>(zarnOptions, random);
    native = std::make_unique<WorldSimConnection>(WorldSimOptions{}, random);
    ASSERT_TRUE(zarn->Connect("127.0.0.1", program.WorldPort(), kWaitMs, "127.0.0.1"));
    ASSERT_TRUE(native->Connect("127.0.0.1", program.WorldPort(), kWaitMs, "127.0.0.2"));
    ASSERT_TRUE(zarn->PumpUntil([](const WorldSimProtocol& p) { return p.Authorised(); }, kWaitMs))
        << program.Daemon().Output();
    ASSERT_TRUE(native->PumpUntil([](const WorldSimProtocol& p) { return p.Greeted(); }, kWaitMs))
        << program.Daemon().Output();
    EXPECT_EQ(zarn->Protocol().AuthText(), "#1 (Korvex)");
    ASSERT_TRUE(Logged("New world server connection: IP = 127.0.0.1, Type = ZarnJ, Id = 1.\n"));
    ASSERT_TRUE(Logged("New world server connection: IP = 127.0.0.2, Type = PTS, Id = 2.\n"));
  }

  bool Logged(const std::string& text) {
    if (program.Daemon().WaitForOutput(text, 10s)) return true;
    ADD_FAILURE() << "no [" << text << "] in:\n" << program.Daemon().Output();
    return false;
  }

  // One login attempt to its answer; the session is closed afterwards.
  client::LoginAnswer TryLogin(const std::string& account) {
    client::LoginClient c = program.NewClient();
    c.Handshake();
    return c.Login(account, kPassword);
  }

  // A whole login up to play on `world` and the player's arrival there: the
  // native world answers the daemon's play request while the client waits;
  // the emulator world has the daemon's key confirmed. Either world then
  // reports the player in game.
  std::optional<Granted> PlayOn(const std::string& account, uint8_t world) {
    client::LoginClient c = program.NewClient();
    c.Handshake();
    const client::LoginAnswer login = c.Login(account, kPassword);
    if (!login.ok) {
      ADD_FAILURE() << account << " is not let in:\n" << program.Daemon().Output();
      return std::nullopt;
    }
    Granted granted;
    granted.uid = login.ok->uid;
    granted.sessionId = login.ok->sessionId;
    granted.list = c.RequestServerList(granted.uid, granted.sessionId);

    client::PlayAnswer play;
    {
      const size_t asked = native->Protocol().PlayRequests().size();
      std::thread answering;
      if (world == kNativeWorld) {
        answering = std::thread([this, asked] {
          native->PumpUntil([asked](const WorldSimProtocol& p) { return p.PlayRequests().size() > asked; }, kWaitMs);
        });
      }
      std::string error;
      try {
        play = c.RequestPlay(granted.uid, granted.sessionId, world);
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (answering.joinable()) answering.join();
      if (!play.ok) {
        ADD_FAILURE() << account << " is not granted play on " << int{world} << " " << error << ":\n"
                      << program.Daemon().Output();
        return std::nullopt;
      }
    }
    granted.playKey = play.ok->playKey;
    c.Connection().Close();  // off to the world server

    if (world == kZarnWorld) {
      const size_t answered = zarn->Protocol().KeyAnswers().size();
      zarn->Send(ZarnPlayerAuthRequest(account, static_cast<int32_t>(granted.playKey),
                                       static_cast<int32_t>(granted.uid), static_cast<int32_t>(granted.sessionId)));
      if (!zarn->PumpUntil([answered](const WorldSimProtocol& p) { return p.KeyAnswers().size() > answered; },
                           kWaitMs) ||
          zarn->Protocol().KeyAnswers().back() != std::make_pair(account, true)) {
        ADD_FAILURE() << "the emulator world cannot have " << account << "'s key confirmed";
        return std::nullopt;
      }
      zarn->Send(ZarnPlayersInGame({account}));
    } else {
      native->Send(NativePlayerIn(static_cast<int32_t>(granted.uid)));
    }
    return granted;
  }

  // Whether the account's row shows a login after its last logout; nullopt
  // when the row cannot be read.
  std::optional<bool> OnlineInDatabase(const std::string& account) {
    SqliteDatabase db(program.Dir().File("korvex.db"), clock);
    ResultSet row =
        db.Select("SELECT last_login > last_logout AS online FROM user_account WHERE account = ?", {account});
    if (row.RowCount() != 1) return std::nullopt;
    return row.AsInteger("online") != 0;
  }

  // The daemon updates the row after it has answered the client or while it
  // handles the world's event: wait for the row to show `online`.
  bool RowBecomes(const std::string& account, bool online) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (OnlineInDatabase(account) == std::optional<bool>(online)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Waits until the account's row carries a logout time.
  bool LogoutRecorded(const std::string& account) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      SqliteDatabase db(program.Dir().File("korvex.db"), clock);
      ResultSet row = db.Select("SELECT last_logout FROM user_account WHERE account = ?", {account});
      if (row.RowCount() == 1 && row.AsText("last_logout") != "1900-01-01 00:00:00") return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Takes in whatever the daemon has already sent the world.
  static void Drain(WorldSimConnection& world) {
    world.PumpUntil([](const WorldSimProtocol&) { return false; }, 300);
  }

  test::DaemonDir program;
  SystemClock clock;
  SeededRandom random{2104};
  std::unique_ptr<WorldSimConnection> zarn;
  std::unique_ptr<WorldSimConnection> native;
};

TEST_F(WorldE2E, DoubleLoginIsRefusedInUseAndKickedInTheHoldingWorldsDialectUntilItsLogout) {
  const std::optional<Granted> alice = PlayOn("alice", kZarnWorld);
  ASSERT_TRUE(alice);
  const std::optional<Granted> bob = PlayOn("bob", kNativeWorld);
  ASSERT_TRUE(bob);

  // Both worlds are up to the clients, each on its own port.
  ASSERT_EQ(alice->list.worlds.size(), 2u);
  EXPECT_EQ(alice->list.worlds[0].id, kZarnWorld);
  EXPECT_EQ(alice->list.worlds[0].port, 7777u);
  EXPECT_TRUE(alice->list.worlds[0].up);
  EXPECT_EQ(alice->list.worlds[1].id, kNativeWorld);
  EXPECT_EQ(alice->list.worlds[1].port, 7778u);
  EXPECT_TRUE(alice->list.worlds[1].up);
  // The native world issued bob's key itself, for the uid and account asked.
  ASSERT_EQ(native->Protocol().PlayRequests().size(), 1u);
  EXPECT_EQ(native->Protocol().PlayRequests()[0].uid, static_cast<int32_t>(bob->uid));
  EXPECT_EQ(native->Protocol().PlayRequests()[0].account, "bob");
  EXPECT_EQ(static_cast<uint32_t>(native->Protocol().PlayRequests()[0].playKey), bob->playKey);
  EXPECT_TRUE(RowBecomes("alice", true));
  EXPECT_TRUE(RowBecomes("bob", true));

  // A second login of a player in game is refused, and the world holding the
  // player, only that one, is told to drop it: by name on the emulator link,
  // by uid and name on the native one.
  const client::LoginAnswer again = TryLogin("Alice");
  ASSERT_TRUE(again.fail) << program.Daemon().Output();
  EXPECT_EQ(again.fail->reason, kInUse);
  EXPECT_TRUE(Logged("] alice - in use (127.0.0.1)\n"));
  ASSERT_TRUE(zarn->PumpUntil([](const WorldSimProtocol& p) { return !p.Kicks().empty(); }, kWaitMs));
  EXPECT_EQ(zarn->Protocol().Kicks()[0].account, "alice");

  const client::LoginAnswer bobAgain = TryLogin("bob");
  ASSERT_TRUE(bobAgain.fail) << program.Daemon().Output();
  EXPECT_EQ(bobAgain.fail->reason, kInUse);
  ASSERT_TRUE(native->PumpUntil([](const WorldSimProtocol& p) { return !p.Kicks().empty(); }, kWaitMs));
  EXPECT_EQ(native->Protocol().Kicks()[0].uid, static_cast<int32_t>(bob->uid));
  EXPECT_EQ(native->Protocol().Kicks()[0].account, "bob");
  Drain(*zarn);
  Drain(*native);
  EXPECT_EQ(zarn->Protocol().Kicks().size(), 1u);
  EXPECT_EQ(native->Protocol().Kicks().size(), 1u);

  // Each world reports its player gone: the row records it and the next
  // login passes.
  ASSERT_TRUE(zarn->Send(ZarnPlayerLogout("alice")));
  ASSERT_TRUE(native->Send(NativePlayerOut(static_cast<int32_t>(bob->uid))));
  EXPECT_TRUE(RowBecomes("alice", false));
  EXPECT_TRUE(RowBecomes("bob", false));
  EXPECT_TRUE(TryLogin("alice").ok) << program.Daemon().Output();
  EXPECT_TRUE(TryLogin("bob").ok) << program.Daemon().Output();
}

// The emulator world names its players as it holds them, here with a
// capital; the login lower-cases the name it is given.
TEST_F(WorldE2E, APlayerReportedWithCapitalsIsOneAccountInUseUntilItsLogout) {
  ASSERT_TRUE(zarn->Send(ZarnPlayersInGame({"Carol"})));
  ASSERT_TRUE(zarn->Send(ZarnPlayersInGame({"Carol"})));  // the next report holds her again

  const client::LoginAnswer meanwhile = TryLogin("carol");
  ASSERT_TRUE(meanwhile.fail) << program.Daemon().Output();
  EXPECT_EQ(meanwhile.fail->reason, kInUse);
  EXPECT_TRUE(Logged("] carol - in use (127.0.0.1)\n"));
  ASSERT_TRUE(zarn->PumpUntil([](const WorldSimProtocol& p) { return !p.Kicks().empty(); }, kWaitMs));
  EXPECT_EQ(zarn->Protocol().Kicks()[0].account, "carol");

  // One logout frees her: the two reports held one entry.
  ASSERT_TRUE(zarn->Send(ZarnPlayerLogout("Carol")));
  ASSERT_TRUE(LogoutRecorded("carol"));
  EXPECT_TRUE(TryLogin("carol").ok) << program.Daemon().Output();
}

TEST_F(WorldE2E, AMalformedPacketIsDroppedAndTheLinkGoesOn) {
  // A players-in-game report announcing more names than it carries, and a
  // block-account report cut short: each is an error of that packet only.
  Bytes overlong = ZarnPlayersInGame({"alice"});
  overlong[1] = 50;
  ASSERT_TRUE(zarn->Send(overlong));
  ASSERT_TRUE(native->Send(Bytes{native_in::kBlockAccount, 1, 0, 0}));
  ASSERT_TRUE(Logged("] Error in function 'ServerPacket' #0\n"));

  // Both links still answer, under the keys they had.
  ASSERT_TRUE(zarn->Send(ZarnPlayerAuthRequest("nobody", 1, 1, 1)));
  ASSERT_TRUE(zarn->PumpUntil([](const WorldSimProtocol& p) { return !p.KeyAnswers().empty(); }, kWaitMs));
  EXPECT_EQ(zarn->Protocol().KeyAnswers()[0], std::make_pair(std::string("nobody"), false));
  ASSERT_TRUE(native->Send(NativePlayerList(1, {{"someone", 4242}})));
  ASSERT_TRUE(native->PumpUntil([](const WorldSimProtocol& p) { return p.PlayerListAnswer().has_value(); }, kWaitMs));
  EXPECT_EQ(native->Protocol().PlayerListAnswer(), std::optional<int32_t>(1));
  ASSERT_TRUE(Logged("] Block with players (1)\n"));
  const std::string& out = program.Daemon().Output();
  size_t errors = 0;
  for (size_t at = out.find("Error in function"); at != std::string::npos; at = out.find("Error in function", at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, 2u) << out;
  // What the overlong report carried before its end was taken.
  const client::LoginAnswer alice = TryLogin("alice");
  ASSERT_TRUE(alice.fail);
  EXPECT_EQ(alice.fail->reason, kInUse);
}

TEST_F(WorldE2E, AWorldThatGoesAwayHasItsPlayersLoggedOutAndForgotten) {
  const std::optional<Granted> alice = PlayOn("alice", kZarnWorld);
  ASSERT_TRUE(alice);
  const std::optional<Granted> bob = PlayOn("bob", kNativeWorld);
  ASSERT_TRUE(bob);
  ASSERT_TRUE(RowBecomes("alice", true));
  ASSERT_TRUE(RowBecomes("bob", true));

  // The native world goes: its player is logged out, the other world's is not.
  native->Close();
  ASSERT_TRUE(Logged("Close connection from 127.0.0.2\n"));
  EXPECT_TRUE(RowBecomes("bob", false));
  EXPECT_EQ(OnlineInDatabase("alice"), std::optional<bool>(true));
  // The daemon no longer holds bob online; alice still is.
  EXPECT_TRUE(TryLogin("bob").ok) << program.Daemon().Output();
  const client::LoginAnswer aliceAgain = TryLogin("alice");
  ASSERT_TRUE(aliceAgain.fail);
  EXPECT_EQ(aliceAgain.fail->reason, kInUse);

  // The native world comes back into its entry at once.
  WorldSimConnection back(WorldSimOptions{}, random);
  ASSERT_TRUE(back.Connect("127.0.0.1", program.WorldPort(), kWaitMs, "127.0.0.2"));
  ASSERT_TRUE(back.PumpUntil([](const WorldSimProtocol& p) { return p.Greeted(); }, kWaitMs));

  zarn->Close();
  ASSERT_TRUE(Logged("Close connection from 127.0.0.1\n"));
  EXPECT_TRUE(RowBecomes("alice", false));
  EXPECT_TRUE(TryLogin("alice").ok) << program.Daemon().Output();
}

}  // namespace
}  // namespace korvex
