// The argon2id form in the account check: every older form gives way to it at
// a right login, a raised cost is caught up with, and a stored string the
// daemon will not verify is a logged refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "check_user_fixture.h"
#include "crypto/argon2id.h"

namespace korvex {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Matches the "secret" string passed to CheckWith, so stored forms built from these bytes verify
// against it.
const Bytes kSecret{'s', 'e', 'c', 'r', 'e', 't'};

struct PasswordMigrationTest : test::CheckUserTest {
  struct Forms {
    Bytes password;
    std::string md5password;
    std::string pwhash;
  };

  // Reads bob's three password columns in one row.
  Forms Stored() {
    const ResultSet row = Row("SELECT password, md5password, pwhash FROM user_auth WHERE account = 'bob'");
    return {row.AsBytes("password"), row.AsText("md5password"), row.AsText("pwhash")};
  }
  // Writes all three columns together, so each case starts from exactly the form it stores.
  void Store(const Bytes& password, const std::string& md5password, const std::string& pwhash) {
    h.engine->Execute("UPDATE user_auth SET password = ?, md5password = ?, pwhash = ? WHERE account = 'bob'",
                      {password, md5password, pwhash});
  }
  void UseArgon2id(Argon2Cost cost) {
    settings.Argon2id = true;
    settings.Argon2MemoryKiB = static_cast<int>(cost.memoryKiB);
    settings.Argon2Passes = static_cast<int>(cost.passes);
  }
  // Returns the account check's login result code for bob with this password.
  int CheckWith(const std::string& password) {
    client().Password = password;
    return Check();
  }
  // Matches a substring of any red line in the pane; lines in other colours do not count.
  bool RedLine(const std::string& part) const {
    for (const PaneLine& l : h.view.Pane()) {
      if (l.colour == kRed && l.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // The cheapest cost the settings allow: minimum memory and one pass. The prefix checks below
  // expect it to print as m=7168,t=1.
  static constexpr Argon2Cost kCheap{static_cast<uint32_t>(kArgon2MinMemoryKiB), 1};
};

// Each older form is tried with the argon2id setting off and then on, eight runs in all.
TEST_F(PasswordMigrationTest, EveryOlderFormGivesWayToArgon2idAtARightLogin) {
  struct Case {
    const char* name;
    bool md5simple, sha1;
    const char* salt;
  };
  const Case cases[] = {
      {"legacy scramble", false, false, ""},
      {"raw MD5", true, false, ""},
      {"raw SHA-1", false, true, ""},
      {"salted MD5", false, false, "pepper"},
  };
  for (const bool argon2id : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (argon2id ? ", argon2id on" : ", argon2id off"));
      settings.Md5Simple = c.md5simple;
      settings.Sha1 = c.sha1;
      settings.Md5Password = c.salt;
      settings.Argon2id = false;
      if (argon2id) UseArgon2id(kCheap);
      // The salted case keeps a zero password column and the salted digest in md5password. The
      // unsalted cases store the form that SelectPasswordScheme picks from the flags just set.
      if (*c.salt != 0) {
        Store(Bytes{0, 0, 0, 0}, Md5Password(kSecret, c.salt), "");
      } else {
        Store(EncryptPassword(kSecret, SelectPasswordScheme(settings)), "", "");
      }
      const Forms before = Stored();

      // The wrong password goes first, so any change to the stored columns would have to come from
      // the right one.
      EXPECT_EQ(CheckWith("wrong"), kLoginWrongCredentials);
      EXPECT_EQ(Stored().pwhash, "") << "a wrong password migrates nothing";
      EXPECT_EQ(Stored().password, before.password);
      EXPECT_EQ(Stored().md5password, before.md5password);

      EXPECT_EQ(CheckWith("secret"), kLoginOk);
      const Forms after = Stored();
      // With the setting off, a right login leaves all three columns as they were, and the
      // argon2id checks are skipped.
      if (!argon2id) {
        EXPECT_EQ(after.password, before.password) << "with the setting off nothing changes";
        EXPECT_EQ(after.md5password, before.md5password);
        EXPECT_EQ(after.pwhash, "");
        continue;
      }
      EXPECT_EQ(after.password, (Bytes{0, 0, 0, 0})) << "the older forms are cleared";
      EXPECT_EQ(after.md5password, "");
      // An rfind at position 0 that returns 0 is a prefix test on the PHC string.
      ASSERT_EQ(after.pwhash.rfind("$argon2id$v=19$m=7168,t=1,p=1$", 0), 0u) << after.pwhash;
      EXPECT_EQ(VerifyArgon2id(after.pwhash, kSecret).outcome, Argon2Verdict::Match);

      // The next login is checked against the argon2id form alone: the
      // site's older schemes may change under it.
      settings.Md5Simple = !settings.Md5Simple;
      // With the older scheme settings changed, only the argon2id form could still accept
      // "secret".
      settings.Md5Password = "another salt";
      EXPECT_EQ(CheckWith("secret"), kLoginOk);
      EXPECT_EQ(CheckWith("wrong"), kLoginWrongCredentials);
      // The configured cost has not changed, so neither login rewrites the hash.
      EXPECT_EQ(Stored().pwhash, after.pwhash) << "stored once, at the cost it still has";
    }
  }
}

// The legacy column holds "old" beside an argon2id hash of "secret"; only "secret" is accepted,
// with the setting on and with it off.
TEST_F(PasswordMigrationTest, AnArgon2idFormAloneDecidesEvenWithAnOlderFormBesideIt) {
  UseArgon2id(kCheap);
  Store(EncryptPassword(Bytes{'o', 'l', 'd'}, PasswordScheme::Legacy), "", HashArgon2id(kSecret, kCheap).value());
  EXPECT_EQ(CheckWith("old"), kLoginWrongCredentials);
  EXPECT_EQ(CheckWith("secret"), kLoginOk);
  settings.Argon2id = false;  // a site that turned it off again still logs its players in
  EXPECT_EQ(CheckWith("old"), kLoginWrongCredentials);
  EXPECT_EQ(CheckWith("secret"), kLoginOk);
}

TEST_F(PasswordMigrationTest, AHashBelowTheConfiguredCostIsHashedAnewAtTheNextRightLogin) {
  UseArgon2id(kCheap);
  Store(Bytes{0, 0, 0, 0}, "", HashArgon2id(kSecret, kCheap).value());
  const std::string cheap = Stored().pwhash;

  // 8192 KiB and 2 passes are above the stored 7168 and 1 in both, so the next right login
  // rehashes. The wrong one must not.
  UseArgon2id({8192, 2});
  EXPECT_EQ(CheckWith("wrong"), kLoginWrongCredentials);
  EXPECT_EQ(Stored().pwhash, cheap);
  EXPECT_EQ(CheckWith("secret"), kLoginOk);
  const std::string raised = Stored().pwhash;
  EXPECT_EQ(raised.rfind("$argon2id$v=19$m=8192,t=2,p=1$", 0), 0u) << raised;
  EXPECT_EQ(VerifyArgon2id(raised, kSecret).outcome, Argon2Verdict::Match);

  // Memory raised but passes lowered: still below in one of them.
  UseArgon2id({9216, 1});
  // The stored 8192 KiB with 2 passes is below 9216 KiB in memory, so it is rehashed at 9216 and
  // 1, even though the passes drop from 2 to 1.
  EXPECT_EQ(CheckWith("secret"), kLoginOk);
  EXPECT_EQ(Stored().pwhash.rfind("$argon2id$v=19$m=9216,t=1,p=1$", 0), 0u) << Stored().pwhash;

  // A cost lowered in the settings leaves stronger hashes as they are.
  const std::string strong = Stored().pwhash;
  // The stored 9216 and 1 is not below 7168 and 1 in either, so it is kept.
  UseArgon2id(kCheap);
  EXPECT_EQ(CheckWith("secret"), kLoginOk);
  EXPECT_EQ(Stored().pwhash, strong);
}

// Each string is refused as a daemon failure, not as wrong credentials. A red line names the
// reason, the hash part never appears in the pane, and the row is left as stored.
TEST_F(PasswordMigrationTest, AStoredStringTheDaemonWillNotVerifyIsALoggedFailure) {
  const std::string salt = "c29tZXNhbHRzb21lc2FsdA";
  const std::string hash = "id+CsmKD81yLB+ZR/V4S4Vw9d3QQbtt+fg+eO8a/QRw";
  struct Case {
    std::string stored;
    const char* line;
  };
  const Case cases[] = {
      {"plain text in the hash column", "Stored password of bob: is not a PHC string"},
      {"$argon2i$v=19$m=8192,t=2,p=1$" + salt + "$" + hash,
       "Stored password of bob: names the algorithm [argon2i], not argon2id"},
      {"$2b$12$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui",
       "Stored password of bob: names the algorithm [2b], not argon2id"},
      {"$argon2id$v=16$m=8192,t=2,p=1$" + salt + "$" + hash, "Stored password of bob: has version 16"},
      {"$argon2id$v=19$m=4194304,t=2,p=1$" + salt + "$" + hash, "Stored password of bob: asks for m=4194304"},
  };
  // With one attempt allowed, any failure counted against the player or the address would lock it.
  // The final checks show that these failures are not counted.
  settings.AntiBrute = settings.AntiBruteIP = true;
  antiBrute.SetMaxAttempts(1);
  antiBruteIp.SetMaxAttempts(1);
  for (const bool argon2id : {false, true}) {
    settings.Argon2id = argon2id;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.stored);
      // A legacy form of the right password sits beside the bad string, so a fallback to it would
      // turn the failure into a login.
      Store(EncryptPassword(kSecret, PasswordScheme::Legacy), "", c.stored);
      EXPECT_EQ(CheckWith("secret"), kLoginFailure);
      EXPECT_TRUE(RedLine(c.line)) << testing::PrintToString(Pane());
      for (const std::string& line : Pane()) EXPECT_THAT(line, Not(HasSubstr(hash)));
      EXPECT_FALSE(client().LoggedIn);
      EXPECT_EQ(Stored().pwhash, c.stored) << "left for the operator to mend";
    }
  }
  EXPECT_FALSE(antiBrute.IsLocked("bob-10.0.0.5")) << "the daemon's failure is not the player's";
  EXPECT_FALSE(antiBruteIp.IsLocked("10.0.0.5"));

  // The administrator's password does not depend on the stored form.
  settings.AdminPassword = "master";
  // The admin password is accepted while the stored string is still one of the bad ones.
  EXPECT_EQ(CheckWith("master"), kLoginOk);
  EXPECT_THAT(Pane(), Contains("bob - password (ADMIN)"));
}

// No row can buy a worker for longer than the ceiling: a stored hash asking
// for more work than [password] Argon2CheckLimit times the configured cost is
// refused without being computed (the 256 MiB, 16-pass string took 6.7 s of a
// worker before), whether the site is on argon2id or not.
TEST_F(PasswordMigrationTest, AStoredHashAboveTheCostCeilingIsRefusedWithoutAHash) {
  const std::string salt = "c29tZXNhbHRzb21lc2FsdA";
  const std::string hash = "id+CsmKD81yLB+ZR/V4S4Vw9d3QQbtt+fg+eO8a/QRw";
  struct Case {
    const char* name;
    std::string stored;
    int limit;
    int result;
    int hashes;
  };
  // With the default limit the ceiling is 4 × 7168 KiB × 1 pass = 28672 KiB-passes. 7168 × 4 is
  // exactly at the ceiling and is verified with one hash. 7168 × 5 = 35840 and 30720 × 1 are above
  // it and are refused with none. A limit of 5 raises the ceiling to 35840.
  const Case cases[] = {
      {"at the ceiling: verified", HashArgon2id(kSecret, {7168, 4}).value(), 4, kLoginOk, 1},
      {"one pass above it", HashArgon2id(kSecret, {7168, 5}).value(), 4, kLoginFailure, 0},
      {"the same with the ceiling raised for it", HashArgon2id(kSecret, {7168, 5}).value(), 5, kLoginOk, 1},
      {"more memory, one pass, above it", HashArgon2id(kSecret, {30720, 1}).value(), 4, kLoginFailure, 0},
      {"the largest string the bounds let through", "$argon2id$v=19$m=262144,t=16,p=1$" + salt + "$" + hash, 4,
       kLoginFailure, 0},
  };
  for (const bool argon2id : {false, true}) {
    UseArgon2id(kCheap);  // the ceiling is 4 x 7168 KiB x 1 pass by default
    settings.Argon2id = argon2id;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (argon2id ? ", argon2id on" : ", argon2id off"));
      settings.Argon2CheckLimit = c.limit;
      Store(Bytes{0, 0, 0, 0}, "", c.stored);
      // The counters are read before each check, so only this check's hashes and refusals are
      // compared.
      const uint64_t hashes = h.stats.passwordHashes.load();
      const uint64_t overCost = h.stats.passwordsOverCost.load();
      EXPECT_EQ(CheckWith("secret"), c.result);
      EXPECT_EQ(h.stats.passwordHashes.load() - hashes, static_cast<uint64_t>(c.hashes));
      // A verified string must not count as over the cost.
      if (c.result == kLoginOk) {
        EXPECT_EQ(h.stats.passwordsOverCost.load(), overCost);
        continue;
      }
      EXPECT_EQ(h.stats.passwordsOverCost.load(), overCost + 1);
      EXPECT_TRUE(RedLine("Stored password of bob: asks for m=")) << testing::PrintToString(Pane());
      EXPECT_TRUE(RedLine("Argon2CheckLimit")) << testing::PrintToString(Pane());
      EXPECT_EQ(Stored().pwhash, c.stored) << "left for the operator to mend";
    }
  }
}

TEST_F(PasswordMigrationTest, AFailedMigrationWriteChangesNothingForThePlayer) {
  UseArgon2id(kCheap);
  Store(EncryptPassword(kSecret, PasswordScheme::Legacy), "", "");
  // The trigger aborts every update of user_auth, so the migration write fails after the password
  // has already matched.
  Sql("CREATE TRIGGER frozen BEFORE UPDATE ON user_auth BEGIN SELECT RAISE(ABORT, 'user_auth is read-only'); END");
  // The login still succeeds on the legacy form. The failure is logged in red, and both columns
  // keep their old values.
  EXPECT_EQ(CheckWith("secret"), kLoginOk);
  EXPECT_TRUE(client().LoggedIn);
  EXPECT_TRUE(RedLine("user_auth is read-only")) << testing::PrintToString(Pane());
  EXPECT_EQ(Stored().pwhash, "");
  EXPECT_EQ(Stored().password, EncryptPassword(kSecret, PasswordScheme::Legacy));
  for (const std::string& line : Pane()) EXPECT_THAT(line, Not(HasSubstr("$argon2id$"))) << "the hash is masked";

  // With the trigger gone, the same right login writes the argon2id form.
  Sql("DROP TRIGGER frozen");
  EXPECT_EQ(CheckWith("secret"), kLoginOk);  // and the next right login stores it
  EXPECT_EQ(Stored().pwhash.rfind("$argon2id$", 0), 0u);
}

}  // namespace
}  // namespace korvex
