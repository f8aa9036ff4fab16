// The argon2id storage as a whole: the column start-up insists on, and the
// accounts counted by password form for the operator.
#include "login/password_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/argon2id.h"
#include "support/db_fixture.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Auth inserts one user_auth row with all four password columns set.
struct PasswordStorageTest : testing::Test {
  void Auth(const std::string& account, const Bytes& password, const std::string& md5, const std::string& pwhash) {
    h.engine->Execute("INSERT INTO user_auth (account, password, md5password, pwhash) VALUES (?, ?, ?, ?)",
                      {account, password, md5, pwhash});
  }

  test::DbHarness h;
  TSettings settings;
};

TEST_F(PasswordStorageTest, StartUpWithArgon2idOnNeedsTheColumn) {
  // With argon2id off, the check passes without sending a single statement.
  EXPECT_TRUE(CheckPasswordStorage(h.db, settings, h.log)) << "off: nothing is asked";
  EXPECT_THAT(h.engine->statements, IsEmpty());

  settings.Argon2id = true;
  // With argon2id on, the defaults of 19456 KiB and 2 passes are reported in one line.
  EXPECT_TRUE(CheckPasswordStorage(h.db, settings, h.log));
  EXPECT_THAT(h.Lines(),
              ElementsAre("B Passwords: argon2id at 19456 KiB and 2 passes; older forms are replaced at each "
                          "correct login"));

  h.ClearLog();
  // 8192 KiB is below the published minimum, so a second, red line follows the first.
  settings.Argon2MemoryKiB = 8192;
  EXPECT_TRUE(CheckPasswordStorage(h.db, settings, h.log));
  ASSERT_EQ(h.Lines().size(), 2u);
  EXPECT_THAT(h.Lines()[1], HasSubstr("R [password] Argon2Memory and Argon2Passes are below the published minimum"));

  h.ClearLog();
  h.engine->Execute("ALTER TABLE user_auth DROP COLUMN pwhash", {});
  // Without the pwhash column, start-up is refused and the log says how to add it.
  EXPECT_FALSE(CheckPasswordStorage(h.db, settings, h.log));
  EXPECT_THAT(h.LogText(), HasSubstr("Setting [password] Argon2id is on, but the database has no column "
                                     "user_auth.pwhash: add it with korvexctl upgrade-db (SQLite) or "
                                     "schema/upgrades/argon2id-sqlite.sql"));
}

// The rows cover each form: an argon2id hash alone and beside older forms, a salted digest, 16-
// and 20-byte password blocks, zeros, an empty block, NULL and a non-argon2id PHC string.
TEST_F(PasswordStorageTest, AccountsAreCountedByTheFormThatDecidesTheirLogin) {
  const std::string argon2 = HashArgon2id(ToBytes("pw"), {static_cast<uint32_t>(kArgon2MinMemoryKiB), 1}).value();
  Auth("a1", Bytes{0, 0, 0, 0}, "", argon2);
  Auth("a2", Bytes(16, 7), "0123456789abcdef0123456789abcdef", argon2);  // older forms beside it do not count
  Auth("s1", Bytes{0, 0, 0, 0}, "0123456789abcdef0123456789abcdef", "");
  Auth("d1", Bytes(16, 7), "", "");
  Auth("d2", Bytes(20, 7), "", "");
  Auth("n1", Bytes{0, 0, 0, 0}, "", "");
  Auth("n2", Bytes{}, "", "");
  Auth("u1", Bytes(16, 7), "", "$2y$10$abcdefghijklmnopqrstuu");
  h.engine->Execute("INSERT INTO user_auth (account, password) VALUES ('n3', NULL)", {});

  // Copies each atomic counter into a plain array so it can be compared in one expectation.
  const auto counted = [&] {
    PasswordFormCounts counts{};
    for (size_t f = 0; f < counts.size(); ++f) counts[f] = h.stats.passwordForms[f].load();
    return counts;
  };
  // Nothing is marked counted before the first count runs.
  EXPECT_FALSE(h.stats.passwordFormsCounted.load());
  // With Sha1 on and no salt, d1 and d2 count as SHA-1. s1 falls back to its zero password column,
  // joining n1, n2 and n3 as none. u1 is the one unusable row.
  settings.Sha1 = true;
  CountPasswordForms(h.db, settings, h.stats);
  EXPECT_TRUE(h.stats.passwordFormsCounted.load());
  //                                   argon2id salted legacy md5 sha1 none unusable
  EXPECT_EQ(counted(), (PasswordFormCounts{2, 0, 0, 0, 2, 4, 1})) << "without a salt md5password is not read";

  settings.Sha1 = false;
  // With Sha1 off and a salt set, s1 counts as salted, d1 and d2 as legacy, and three rows have
  // none.
  settings.Md5Password = "pepper";
  CountPasswordForms(h.db, settings, h.stats);
  EXPECT_EQ(counted(), (PasswordFormCounts{2, 1, 2, 0, 0, 3, 1}));
}

}  // namespace
}  // namespace korvex
