// The account check against an in-memory SQLite account database: result
// codes, the admin override and its limits, migration, limiters, kicks, guard.
#include "login/account_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "check_user_fixture.h"
#include "session/packet.h"

namespace korvex {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using test::CheckUserTest;
using test::kEmulatorWorld;
using test::kNativeWorld;
using test::kSlot;

// A success copies each of these columns into the session, stores the row's uid (the one the
// fixture read back after inserting bob), writes nothing to the pane and adds one timing sample to
// the account-check statistic.
TEST_F(CheckUserTest, SuccessFillsTheSessionFromTheRow) {
  SetColumn("login_flag = 5, warn_flag = 6, last_world = 300, special_gates = 4");
  EXPECT_EQ(Check(), kLoginOk);
  EXPECT_TRUE(client().LoggedIn);
  EXPECT_EQ(client().Uid, uid);
  EXPECT_EQ(client().LoginFlag, 5);
  EXPECT_EQ(client().WarnFlag, 6);
  EXPECT_EQ(client().WorldId, 44);  // low byte of 300
  EXPECT_EQ(client().SpecialGates, 4);
  EXPECT_THAT(Pane(), IsEmpty());
  EXPECT_EQ(h.stats.accountCheck.Read().count, 1u);
}

// A credential block the login key cannot open leaves both fields empty:
// logged, and refused like empty credentials, without a query.
TEST_F(CheckUserTest, AnUndecipherableBlockIsLoggedAndRefused) {
  // The statement count is taken first so the test can show the refusal happens before any
  // statement is prepared.
  const size_t before = StatementCount();
  result.reset();
  // Start takes the raw credential block instead of the preset fields that Check's StartDecoded
  // uses; with the fixture's empty key, 128 bytes of 0xFF cannot be opened, so the session's
  // fields are left empty.
  ASSERT_TRUE(checks.Start(kSlot, Bytes(128, 0xFF)));
  EXPECT_EQ(result, kLoginWrongCredentials);
  EXPECT_THAT(Pane(), Contains("FGIntMontgomeryModExp"));
  EXPECT_TRUE(client().Account.empty());
  EXPECT_EQ(StatementCount(), before);
}

// Either empty field is enough: the password is emptied first, then restored while the account is
// emptied, and neither refusal prepares a statement.
TEST_F(CheckUserTest, EmptyCredentialsAreRefusedBeforeAnyQuery) {
  const size_t before = StatementCount();
  client().Password.clear();
  EXPECT_EQ(Check(), kLoginWrongCredentials);
  client().Password = "secret";
  client().Account.clear();
  EXPECT_EQ(Check(), kLoginWrongCredentials);
  EXPECT_EQ(StatementCount(), before);
}

// Small limits make the trace short; the account limiter keys on the name and the address joined
// by a dash, the address limiter on the address alone, and an unknown name is counted like a wrong
// password in both.
TEST_F(CheckUserTest, UnknownAccountAndWrongPasswordLookAlikeAndCountAlike) {
  settings.AntiBrute = settings.AntiBruteIP = true;
  antiBrute.SetMaxAttempts(2);
  antiBruteIp.SetMaxAttempts(3);

  client().Account = "nobody";
  EXPECT_EQ(Check(), kLoginWrongCredentials);  // name 1 of 2, address 1 of 3
  client().Account = "bob";
  client().Password = "wrong";
  EXPECT_EQ(Check(), kLoginWrongCredentials);  // account 1 of 2, address 2 of 3
  EXPECT_FALSE(antiBrute.IsLocked("bob-10.0.0.5"));
  EXPECT_FALSE(antiBruteIp.IsLocked("10.0.0.5"));
  EXPECT_EQ(Check(), kLoginWrongCredentials);  // the locking failure is still a wrong password
  EXPECT_TRUE(antiBrute.IsLocked("bob-10.0.0.5"));
  EXPECT_TRUE(antiBruteIp.IsLocked("10.0.0.5"));

  const size_t before = StatementCount();
  client().Password = "secret";
  EXPECT_EQ(Check(), kLoginLimited);  // even the right password, and without a query
  EXPECT_EQ(StatementCount(), before);
  settings.AdminPassword = "master";
  client().Password = "master";
  EXPECT_EQ(Check(), kLoginLimited);  // the override does not lift a lock
}

// The answers to a guessing run must not tell whether the name is an
// account's: the per-account limiter counts a name whether or not it exists,
// so a real and a made-up name lock after the same tries, and (with argon2id
// on) cost the same hashes on the way.
TEST_F(CheckUserTest, SixWrongPasswordsAnswerAlikeForARealAndAnUnknownName) {
  // Only the per-account limiter is on, at its default limit; with the address limiter off,
  // failures from the first name cannot lock the second.
  settings.AntiBrute = true;
  settings.AntiBruteIP = false;
  for (const bool argon2id : {false, true}) {
    SCOPED_TRACE(argon2id ? "argon2id on" : "argon2id off");
    settings.Argon2id = argon2id;
    // The least memory and a single pass keep the argon2id runs cheap; only the number of hashes
    // is compared, not their cost.
    settings.Argon2MemoryKiB = kArgon2MinMemoryKiB;
    settings.Argon2Passes = 1;
    std::vector<std::vector<int>> answers;
    std::vector<uint64_t> hashes;
    for (const char* name : {"bob", "nobody"}) {
      // Each name starts from an empty limiter, so both runs see the same counts.
      antiBrute.Clear();
      client().Account = name;
      client().Password = "wrong";
      // The change in passwordHashes over the six checks is the hashing cost of that name.
      const uint64_t before = h.stats.passwordHashes.load();
      std::vector<int>& got = answers.emplace_back();
      for (int i = 0; i < 6; ++i) got.push_back(Check());
      hashes.push_back(h.stats.passwordHashes.load() - before);
    }
    // Code 1 is wrong credentials and code 5 limited: five wrong answers, then the lock answers
    // the sixth, the same for both names.
    EXPECT_THAT(answers[0], ElementsAre(1, 1, 1, 1, 1, 5));
    EXPECT_EQ(answers[1], answers[0]);
    EXPECT_EQ(hashes[1], hashes[0]);
    // With argon2id off no counted hash is made; with it on the unknown name costs exactly as many
    // hashes as bob, so timing does not reveal which name exists.
    EXPECT_EQ(hashes[0] > 0, argon2id);
  }
}

TEST_F(CheckUserTest, RightPasswordResetsTheAccountCountOnly) {
  settings.AntiBrute = settings.AntiBruteIP = true;
  antiBrute.SetMaxAttempts(3);
  antiBruteIp.SetMaxAttempts(4);
  client().Password = "wrong";
  EXPECT_EQ(Check(), kLoginWrongCredentials);
  EXPECT_EQ(Check(), kLoginWrongCredentials);
  client().Password = "secret";
  // The success clears bob's account count, which stood at 2 of 3, but leaves the address count at
  // 2 of 4, so two more failures lock only the address.
  EXPECT_EQ(Check(), kLoginOk);
  client().Password = "wrong";
  EXPECT_EQ(Check(), kLoginWrongCredentials);  // account 1 of 3, address 3 of 4
  EXPECT_EQ(Check(), kLoginWrongCredentials);  // address 4 of 4: locked
  EXPECT_FALSE(antiBrute.IsLocked("bob-10.0.0.5"));
  EXPECT_TRUE(antiBruteIp.IsLocked("10.0.0.5"));
}

// A different slot that is in use and logged in with the same account and password makes this
// login a duplicate; the refusal adds no statement, so the slot search runs before the database
// and before the override.
TEST_F(CheckUserTest, DuplicateSessionOnThisDaemon) {
  TClientSlot& other = slots.Clients[7];
  other.InUse = true;
  other.Client.LoggedIn = true;
  other.Client.Account = "bob";
  other.Client.Password = "secret";
  settings.AdminPassword = "secret";  // not even the override gets past it
  const size_t before = StatementCount();
  EXPECT_EQ(Check(), kLoginInUse);
  EXPECT_EQ(StatementCount(), before);

  settings.AdminPassword.clear();
  other.Client.Password = "other";  // same account, other password: checked as usual
  EXPECT_EQ(Check(), kLoginOk);
  other.Client.Password = "secret";
  other.InUse = false;  // a slot that has gone
  EXPECT_EQ(Check(), kLoginOk);
}

// The fixture stored bob in the legacy form; with a salt in Md5Password, a success writes the
// salted hash to md5password and overwrites the legacy password column with four zero bytes.
TEST_F(CheckUserTest, LegacyPasswordMigratesToTheSaltedForm) {
  settings.Md5Password = "pepper";
  const std::string salted = Md5Password(Bytes{'s', 'e', 'c', 'r', 'e', 't'}, "pepper");
  EXPECT_EQ(Check(), kLoginOk);
  const ResultSet after = Row("SELECT md5password, password FROM user_auth WHERE account = 'bob'");
  EXPECT_EQ(after.AsText("md5password"), salted);
  EXPECT_EQ(after.AsBytes("password"), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Check(), kLoginOk);  // now compared with the salted form only
  client().Password = "wrong";
  EXPECT_EQ(Check(), kLoginWrongCredentials);

  // A stored salted form overrules a legacy form that would match.
  Sql("UPDATE user_auth SET md5password = 'something else', password = X'" +
      BytesToHex(EncryptPassword(Bytes{'s', 'e', 'c', 'r', 'e', 't'}, PasswordScheme::Legacy)) +
      "' WHERE account = 'bob'");
  client().Password = "secret";
  // The legacy blob would match, but a salted value is present and differs, and that value alone
  // decides.
  EXPECT_EQ(Check(), kLoginWrongCredentials);
}

TEST_F(CheckUserTest, PremiumExpiryClearsThePremiumBit) {
  struct Case {
    const char* expire;
    int32_t flag;
  };
  // login_flag 1040 is 0x410: the expiry that counts as passed clears only the 0x400 bit and
  // leaves 0x010, while the later expiry or NULL keeps 0x410.
  const Case cases[] = {{"'2026-12-15 10:00:00'", 0x010}, {"'2026-12-17 10:00:00'", 0x410}, {"NULL", 0x410}};
  for (const Case& c : cases) {
    SetColumn(std::string("login_flag = 1040, premium_expire = ") + c.expire);
    EXPECT_EQ(Check(), kLoginOk) << c.expire;
    EXPECT_EQ(client().LoginFlag, c.flag) << c.expire;
  }
  // An expired premium account with flag 0x410 is left with 16: a tester.
  settings.Test = true;
  SetColumn("premium_expire = '2026-12-15 10:00:00'");
  // The premium bit is cleared before the tester check: 0x410 is not exactly 16, and test mode
  // would have refused it.
  EXPECT_EQ(Check(), kLoginOk);
  EXPECT_TRUE(client().Tester);
}

TEST_F(CheckUserTest, BlockedRowsAndTheAdminOverride) {
  struct Case {
    const char* assignment;
    int result;
  };
  // The two end dates lie two seconds apart around the harness clock: the later one means a ban
  // still running, the earlier one a ban already over.
  const Case cases[] = {
      {"pay_stat = 0", kLoginBlocked},
      {"block_flag = 1", kLoginBlocked},
      {"block_flag2 = 3", kLoginBlocked},
      {"block_end_date = '2026-12-16 10:20:31'", kLoginBlocked},
      {"block_end_date = '2026-12-16 10:20:29'", kLoginOk},
      {"block_end_date = NULL", kLoginOk},
  };
  for (const Case& c : cases) {
    // Every case first resets the four block columns to passing values, so only that case's own
    // assignment can block.
    Sql("UPDATE user_account SET pay_stat = 1, block_flag = 0, block_flag2 = 0, block_end_date = NULL");
    SetColumn(c.assignment);
    EXPECT_EQ(Check(), c.result) << c.assignment;
  }

  // A ban still in force is passed by the admin password only from an address matching AdminIp;
  // each refusal it overrides gets its own pane line, the password line first.
  SetColumn("block_end_date = '2027-01-01 00:00:00'");
  settings.AdminPassword = "master";
  settings.AdminIp = "10.0.0.*";
  client().Password = "master";
  EXPECT_EQ(Check(), kLoginOk);
  EXPECT_THAT(Pane(), ElementsAre("bob - password (ADMIN)", "bob - banned (ADMIN)"));

  settings.AdminIp = "192.168.*";  // from elsewhere the master password is just wrong
  EXPECT_EQ(Check(), kLoginWrongCredentials);
  EXPECT_THAT(Pane(), IsEmpty());
}

// Stored levels are clamped to 0 through 9: -3 becomes 0, 12 becomes 9 and the others are kept as
// they are.
TEST_F(CheckUserTest, SpecialGatesAreClamped) {
  const std::pair<int, int> cases[] = {{-3, 0}, {0, 0}, {5, 5}, {9, 9}, {12, 9}};
  for (const auto& [stored, level] : cases) {
    SetColumn("special_gates = " + std::to_string(stored));
    EXPECT_EQ(Check(), kLoginOk);
    EXPECT_EQ(client().SpecialGates, level) << stored;
  }
}

TEST_F(CheckUserTest, AddressMaskAndHardwareBinding) {
  client().Guard.hKey = "00ff00ff00ff00ff";
  struct Case {
    bool extMask;
    const char* mask;
    bool extHbind;
    const char* hbind;
    int result;
  };
  // A mask applies only with ExtMask on, may list patterns split by a comma using * and ?, and
  // passes when empty; hbind applies only with ExtHbind on, and 00FF* matching the lower-case key
  // shows case is ignored.
  const Case cases[] = {
      {true, "192.168.*", false, "", kLoginOutsideMask},
      {false, "192.168.*", false, "", kLoginOk},
      {true, "192.168.*, 10.0.0.?", false, "", kLoginOk},
      {true, "", false, "", kLoginOk},
      {false, "", true, "aaaa*", kLoginOutsideHBind},
      {false, "", true, "00FF*", kLoginOk},
      {false, "", true, "", kLoginOk},
      {false, "", false, "aaaa*", kLoginOk},
  };
  for (const Case& c : cases) {
    settings.ExtMask = c.extMask;
    settings.ExtHbind = c.extHbind;
    SetColumn(std::string("mask = '") + c.mask + "', hbind = '" + c.hbind + "'");
    EXPECT_EQ(Check(), c.result) << c.mask << " | " << c.hbind;
  }
  // Both checks are on and both patterns fail, so one override must pass two separate refusals,
  // each logged after the password line.
  settings.AdminPassword = "master";
  client().Password = "master";
  SetColumn("mask = '192.168.*', hbind = 'aaaa*'");
  settings.ExtMask = settings.ExtHbind = true;
  EXPECT_EQ(Check(), kLoginOk);
  EXPECT_THAT(Pane(), ElementsAre("bob - password (ADMIN)", "bob - mask (ADMIN)", "bob - hbind (ADMIN)"));
}

TEST_F(CheckUserTest, TestModeAndAllTestWorlds) {
  struct Case {
    bool testMode;
    bool allTestWorlds;
    int loginFlag;
    bool listed;
    int result;
  };
  const Case cases[] = {
      {true, false, 0, false, kLoginNotTester},  {true, false, 16, false, kLoginOk},
      {true, false, 17, false, kLoginNotTester},  // exactly 16 marks a tester
      {true, false, 0, true, kLoginOk},          {false, true, 0, false, kLoginNotTester},
      {false, false, 0, false, kLoginOk},  // one of the two worlds is a normal world
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.testMode << c.allTestWorlds << ' ' << c.loginFlag << c.listed);
    settings.Test = c.testMode;
    // A count of 2 makes both fixture worlds test worlds, which refuses non-testers as test mode
    // does; a count of 1 leaves a normal world.
    worlds.TestServerCount = c.allTestWorlds ? 2 : 1;
    SetColumn("login_flag = " + std::to_string(c.loginFlag));
    // The list is reassigned every case so a listed name cannot carry over; being listed passes
    // test mode even with flag 0.
    lists.TestIds.Assign(c.listed ? std::vector<std::string>{"bob"} : std::vector<std::string>{});
    EXPECT_EQ(Check(), c.result);
  }
}

// While online records bob on a world, the check answers in use, sends that world's server slot a
// kick in its dialect and leaves the session logged out.
TEST_F(CheckUserTest, OnlineElsewhereIsKickedInTheWorldsOwnDialect) {
  settings.AdminPassword = "secret";  // the override does not get past a double login
  online.Register(kNativeWorld, uid, "");
  EXPECT_EQ(Check(), kLoginInUse);
  // Expected native kick: 0x01, the uid as four little-endian bytes from WriteD, then the name and
  // a zero byte.
  Bytes native{0x01};
  WriteD(native, static_cast<uint32_t>(uid));
  native.insert(native.end(), {'b', 'o', 'b', 0});
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].first, 2);
  EXPECT_EQ(sender.sent[0].second, native);
  EXPECT_FALSE(client().LoggedIn);

  online.Clear();
  // Registered by name with uid 0, the emulator entry gets the two-byte-per-character form, sealed
  // and then Blowfish-encrypted with that world's cipher, so the test decrypts it to compare.
  online.Register(kEmulatorWorld, 0, "bob");
  EXPECT_EQ(Check(), kLoginInUse);
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[1].first, 3);
  const Bytes sealed = SealLinkPayload(Bytes{0x04, 'b', 0, 'o', 0, 'b', 0, 0, 0});
  EXPECT_EQ(BlowfishDecrypt(sender.sent[1].second, worlds.GameServers[1].Cipher), sealed);

  online.Clear();
  online.Register(99, uid, "");  // a world the registry does not know: refused, nobody told
  EXPECT_EQ(Check(), kLoginInUse);
  EXPECT_EQ(sender.sent.size(), 2u);
}

// Mode 2 refuses a reported cheat and writes the penalty to the row at once: the cheat column
// takes the configured weight of 5, plus the hardware key and last address.
TEST_F(CheckUserTest, GuardRefusalChargesThePenaltyAtOnce) {
  settings.ExtGuard = true;
  settings.GuardMode = 2;
  settings.CheatWeight[4] = 5;
  client().Guard.Present = true;
  client().Guard.hKey = "00ff00ff00ff00ff";
  client().Guard.Windows = 101;
  client().Guard.Cheats[3] = 1;
  EXPECT_EQ(Check(), kLoginGuardRefused);
  const ResultSet row = Row("SELECT cheat, hkey, last_ip FROM user_account WHERE account = 'bob'");
  EXPECT_EQ(row.AsInteger("cheat"), 5);
  EXPECT_EQ(row.AsText("hkey"), "00ff00ff00ff00ff");
  EXPECT_EQ(row.AsText("last_ip"), "10.0.0.5");

  // A refusal without points writes nothing.
  client().Guard = TGuard{};
  // Mode 1 refuses a session without a guard report, as the reset TGuard is here.
  settings.GuardMode = 1;
  EXPECT_EQ(Check(), kLoginGuardRefused);
  EXPECT_EQ(Row("SELECT cheat FROM user_account WHERE account = 'bob'").AsInteger("cheat"), 5);

  // The override lets the cheater in and forgets his points.
  settings.AdminPassword = "master";
  client().Password = "master";
  settings.GuardMode = 0;
  client().Guard.Present = true;
  client().Guard.hKey = "1111111111111111";
  client().Guard.Windows = 101;
  client().Guard.Cheats[3] = 1;
  settings.HotToBlack = false;
  EXPECT_EQ(Check(), kLoginOk);
  EXPECT_EQ(client().Guard.CheatSum, 0);
  EXPECT_THAT(Pane(), Contains("bob - password (ADMIN)"));
}

// With TraderAdv 2 a trader without a guard report is refused with the guard code; both pane lines
// name the account, and TraderPaid stays false until the adv column holds a later date.
TEST_F(CheckUserTest, TraderWithoutGuardAndAnExpiredSubscription) {
  client().Trader = true;
  settings.TraderAdv = 2;
  EXPECT_EQ(Check(), kLoginGuardRefused);
  EXPECT_THAT(Pane(), ElementsAre("Trader (ID=bob)", "TraderAdv expired (ID=bob)"));
  EXPECT_FALSE(client().TraderPaid);

  settings.AdminPassword = "master";  // the override does not renew a subscription
  client().Password = "master";
  EXPECT_EQ(Check(), kLoginGuardRefused);

  client().Password = "secret";
  // An adv date after the clock marks the trader paid, and only the first trader line is written.
  SetColumn("adv = '2027-01-01 00:00:00'");
  EXPECT_EQ(Check(), kLoginOk);
  EXPECT_TRUE(client().TraderPaid);
  EXPECT_THAT(Pane(), ElementsAre("Trader (ID=bob)"));
}

TEST_F(CheckUserTest, StoredProcedureVerdict) {
  settings.ExecLogin = true;
  EXPECT_EQ(Check(), kLoginOk);  // the shipped hook says ok = 1

  // Each view replaced below gives the verdict in its ok column: 0 refuses, while a missing row or
  // a failing read lets the login pass.
  Sql("DROP VIEW korvex_login");
  Sql("CREATE VIEW korvex_login AS SELECT uid, 0 AS ok FROM user_account WHERE account = 'bob'");
  EXPECT_EQ(Check(), kLoginProcedureRefused);
  EXPECT_FALSE(client().LoggedIn);

  settings.AdminPassword = "master";
  client().Password = "master";
  // The override passes the refusal and logs it as ExecLogin after the password line.
  EXPECT_EQ(Check(), kLoginOk);
  EXPECT_THAT(Pane(), ElementsAre("bob - password (ADMIN)", "bob - ExecLogin (ADMIN)"));
  client().Password = "secret";

  Sql("DROP VIEW korvex_login");
  Sql("CREATE VIEW korvex_login AS SELECT uid, 0 AS ok FROM user_account WHERE account = 'nobody'");
  EXPECT_EQ(Check(), kLoginOk);  // no row: passes

  Sql("DROP VIEW korvex_login");
  EXPECT_EQ(Check(), kLoginOk);  // the call fails: passes, the failure is logged
  ASSERT_FALSE(Pane().empty());
  EXPECT_EQ(h.view.Pane()[0].colour, kRed);
}

TEST_F(CheckUserTest, DatabaseDown) {
  // With the engine down every query fails and the check answers with the generic failure code.
  h.engine->down = true;
  EXPECT_EQ(Check(), kLoginFailure);
  EXPECT_FALSE(client().LoggedIn);
}

// Schema changes come first: the engine keeps its statements prepared.
TEST_F(CheckUserTest, OptionalColumnsMayBeAbsent) {
  Sql("ALTER TABLE user_account DROP COLUMN premium_expire");
  Sql("ALTER TABLE user_account DROP COLUMN special_gates");
  EXPECT_EQ(Check(), kLoginOk);
}

TEST_F(CheckUserTest, MissingRequiredColumnIsAnUnexpectedError) {
  // warn_flag is required: without it the check ends in failure and one error line naming
  // CheckUser.
  Sql("ALTER TABLE user_account DROP COLUMN warn_flag");
  EXPECT_EQ(Check(), kLoginFailure);
  EXPECT_THAT(Pane(), ElementsAre("Error in function 'CheckUser' #0"));
  EXPECT_FALSE(client().LoggedIn);
}

TEST(KickRequest, BothDialects) {
  // The native form is 0x01, the id little-endian (0x01020304 becomes 04 03 02 01), the name and a
  // zero byte; the emulator form has no id: 0x04, two bytes per character and a two-byte
  // terminator.
  EXPECT_EQ(KickRequest(false, 0x01020304, "bob"), (Bytes{0x01, 0x04, 0x03, 0x02, 0x01, 'b', 'o', 'b', 0}));
  EXPECT_EQ(KickRequest(true, 7, "bob"), (Bytes{0x04, 'b', 0, 'o', 0, 'b', 0, 0, 0}));
}

}  // namespace
}  // namespace korvex
