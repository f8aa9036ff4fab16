// The account check, the guard packet and the cheater commands as wired to a whole daemon.
#include "daemon/daemon_policy.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "crypto/password.h"
#include "daemon/daemon.h"
#include "db/sqlite_database.h"
#include "login/login_result.h"
#include "schema_sqlite.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "tools/client/guard_packet.h"

namespace korvex {
namespace {

struct DaemonPolicyTest : ::testing::Test {
  // Sets up a schema in memory, an auth row for bob with password "pw" and an account row, then
  // places bob's session in client slot 3 from 10.0.0.9.
  DaemonPolicyTest() {
    auto sqlite = std::make_unique<SqliteDatabase>(":memory:", clock);
    sqlite->ExecuteScript(kSqliteSchema);
    engine = sqlite.get();
    d.db.Configure(std::move(sqlite));
    // The password is stored under the scheme that the settings select. The check uses those same
    // settings, so "pw" matches.
    const Bytes stored = EncryptPassword(Bytes{'p', 'w'}, SelectPasswordScheme(d.settings));
    d.db.QueryInsert(StatementId::INS_Auth, {std::string("bob"), stored, std::string()});
    d.db.QueryInsert(StatementId::INS_Account, {std::string("bob")});
    TClientSlot& slot = d.slots.Clients[3];
    slot.InUse = true;
    slot.Client.Account = "bob";
    slot.Client.Password = "pw";
    slot.Client.Ip = "10.0.0.9";
  }

  // The daemon's account check of slot 3's session, as its login request
  // would start it; the outcome is read from the login counters.
  int Check() {
    // Snapshots every login outcome counter. The first counter that differs after the check gives
    // the outcome index, and -1 means none moved.
    std::array<uint64_t, kLoginOutcomeCount> before{};
    for (size_t i = 0; i < kLoginOutcomeCount; ++i) before[i] = d.stats.logins[i].load();
    EXPECT_TRUE(d.clientLogin.Checks().StartDecoded(3));
    for (size_t i = 0; i < kLoginOutcomeCount; ++i) {
      if (d.stats.logins[i].load() != before[i]) return static_cast<int>(i);
    }
    return -1;
  }

  test::FakeClock clock;
  SeededRandom random{7};
  test::TempDir dir;
  Daemon d{clock, random, dir.path()};
  SqliteDatabase* engine = nullptr;
};

TEST_F(DaemonPolicyTest, GuardReportAndAccountCheckUseTheDaemonsPieces) {
  // The daemon's guard cipher is keyed from GuardKey, the same key the client uses to build the
  // packet below.
  KeyGuardCipher(d.keys.guardCipher, d.settings.GuardKey);
  d.settings.ExtGuard = true;
  d.settings.GuardMode = 1;
  d.settings.MaxWin = 1;
  d.settings.HMaxWin = true;

  client::GuardReport report;
  report.hardwareKey = 0xabcdef;
  report.windows = 101;
  Bytes inner(30, 0x5A);
  inner[0] = 30;
  inner[1] = 0;
  const Bytes packet =
      client::BuildGuardPacket(inner, report, client::GuardCipherKey(d.settings.GuardKey), d.settings.ReportMagic);
  // The packet is unwrapped back to the exact inner bytes. The reported hardware key 0xabcdef is
  // kept as 16 lowercase hex digits.
  EXPECT_EQ(GuardViewPacket(d, 3, packet), inner);
  EXPECT_EQ(d.slots.Clients[3].Client.Guard.hKey, "0000000000abcdef");

  EXPECT_EQ(Check(), kLoginOk);
  EXPECT_TRUE(d.slots.Clients[3].Client.LoggedIn);

  // The per-key count reaches the daemon's database: another account online with this key and address.
  engine->Execute(
      "INSERT INTO user_account (account, hkey, last_ip, last_login, last_logout) VALUES "
      "('alt', '0000000000abcdef', '10.0.0.9', '2026-12-16 10:00:00', '2026-12-16 09:00:00')",
      {});
  // LoggedIn is cleared so that the next Check runs as a fresh login, this time counting alt
  // against MaxWin 1.
  d.slots.Clients[3].Client.LoggedIn = false;
  EXPECT_EQ(Check(), kLoginGuardRefused);
}

TEST_F(DaemonPolicyTest, CheaterCommandsReachTheDatabase) {
  // The threshold is 3 and bob's cheat value is 4, so bob is listed. His empty ip and hkey print
  // as blanks.
  d.settings.Cheaters = 3;
  engine->Execute("UPDATE user_account SET cheat = 4 WHERE account = 'bob'", {});
  bool written = false;
  d.operatorActions.WriteCheatersReport([&] { written = true; });
  EXPECT_TRUE(written);
  EXPECT_EQ(dir.Read("cheaters.txt"), "bob (cheat=4, ip=, hkey=)\r\n");
  d.tickServices.BlockAllCheaters();
  // The schema holds only bob's row, so block_flag2 on it is set to 1 and the pane reports one row
  // affected.
  EXPECT_EQ(engine->Select("SELECT block_flag2 FROM user_account", {}).AsInteger("block_flag2"), 1);
  EXPECT_EQ(d.view.Pane().back().text, "Block all: 1 row(s) affected");
}

}  // namespace
}  // namespace korvex
