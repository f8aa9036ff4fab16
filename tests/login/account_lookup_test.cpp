// What a worker reads for a login: the account row, the password against its
// stored forms, and the guard's count of other sessions of a key and address.
#include "login/account_lookup.h"

#include <gtest/gtest.h>

#include "crypto/argon2id.h"
#include "support/db_fixture.h"

namespace korvex {
namespace {

struct AccountLookupTest : testing::Test {
  AccountLookupTest() {
    h.engine->Execute("INSERT INTO user_auth (account, password, md5password) VALUES ('bob', ?, '')",
                      {EncryptPassword(Bytes{'s', 'e', 'c', 'r', 'e', 't'}, PasswordScheme::Legacy)});
    h.engine->Execute("INSERT INTO user_account (account) VALUES ('bob')", {});
  }

  // Runs the lookup as a worker would (here on the test's thread).
  AccountLookup Look(const LookupRequest& request) {
    std::optional<AccountLookup> out;
    h.db.Submit<AccountLookup>(
        0, [&](DbWorker& worker) { return LookUpAccount(worker, request); },
        [&](std::optional<AccountLookup> lookup) { out = std::move(lookup); });
    EXPECT_TRUE(out.has_value());
    return out.value_or(AccountLookup{});
  }

  static LookupRequest Request(const std::string& account, const std::string& password) {
    LookupRequest r;
    r.account = account;
    r.password.assign(password.begin(), password.end());
    return r;
  }

  test::DbHarness h;
};

TEST_F(AccountLookupTest, PasswordFormsAndTheSaltedMigration) {
  struct Case {
    const char* name;
    const char* account;
    const char* password;
    const char* salt;
    bool found, ok, migrates;
  };
  const Case cases[] = {
      {"legacy form, right", "bob", "secret", "", true, true, false},
      {"legacy form, wrong", "bob", "Secret", "", true, false, false},
      {"unknown account", "nobody", "secret", "", false, false, false},
      {"salted form in use, only legacy stored: migrates", "bob", "secret", "pepper", true, true, true},
      {"salted form in use, wrong password: no migration", "bob", "wrong", "pepper", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LookupRequest request = Request(c.account, c.password);
    request.passwords.md5Salt = c.salt;
    const AccountLookup got = Look(request);
    EXPECT_FALSE(got.failed);
    EXPECT_EQ(got.found, c.found);
    EXPECT_EQ(got.password.ok, c.ok);
    EXPECT_EQ(got.password.store.has_value(), c.migrates);
    EXPECT_EQ(got.password.hashes, 0) << "no argon2id without the setting";
    if (c.migrates) {
      EXPECT_EQ(got.password.store->statement, StatementId::UPD_Md5Password);
      EXPECT_EQ(got.password.store->params, (DbParams{Md5Password(request.password, "pepper"), std::string("bob")}));
    }
  }
  // Once the salted form is stored, it alone decides.
  h.engine->Execute("UPDATE user_auth SET md5password = ? WHERE account = 'bob'",
                    {Md5Password(Bytes{'n', 'e', 'w'}, "pepper")});
  LookupRequest request = Request("bob", "secret");
  request.passwords.md5Salt = "pepper";
  EXPECT_FALSE(Look(request).password.ok);
  request = Request("bob", "new");
  request.passwords.md5Salt = "pepper";
  EXPECT_TRUE(Look(request).password.ok);
}

// With argon2id on, a refusal costs one hash at the configured cost whatever
// it found: an unknown account and a wrong password cannot be told apart by
// time. Counted, not timed: the count is taken where the hashes run.
TEST_F(AccountLookupTest, EveryCheckWithArgon2idOnCostsOneHash) {
  const Argon2Cost cost{static_cast<uint32_t>(kArgon2MinMemoryKiB), 1};
  h.engine->Execute("INSERT INTO user_auth (account, password, md5password, pwhash) VALUES ('carol', ?, '', ?)",
                    {Bytes{0, 0, 0, 0}, HashArgon2id(ToBytes("secret"), cost).value()});
  h.engine->Execute("INSERT INTO user_account (account) VALUES ('carol')", {});
  struct Case {
    const char* name;
    const char* account;
    const char* password;
    bool argon2id;
    int hashes;
  };
  const Case cases[] = {
      {"unknown account", "nobody", "secret", true, 1},
      {"wrong password, argon2id form", "carol", "wrong", true, 1},
      {"wrong password, legacy form", "bob", "wrong", true, 1},
      {"right password, argon2id form", "carol", "secret", true, 1},
      {"right password, legacy form: the new form is the hash", "bob", "secret", true, 1},
      {"unknown account, setting off", "nobody", "secret", false, 0},
      {"wrong password, legacy form, setting off", "bob", "wrong", false, 0},
      {"an argon2id form is verified with the setting off too", "carol", "wrong", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LookupRequest request = Request(c.account, c.password);
    request.passwords.argon2id = c.argon2id;
    request.passwords.cost = cost;
    // Fifty tries each, as an attacker timing them would make.
    int hashes = 0;
    for (int i = 0; i < 50; ++i) hashes += Look(request).password.hashes;
    EXPECT_EQ(hashes, 50 * c.hashes);
  }
}

TEST_F(AccountLookupTest, ACountOfOtherLoggedInAccountsOfTheKeyAndAddress) {
  const char* rows[] = {
      "('alt1', 'k1', '10.0.0.5', '2026-12-16 10:00:00', '2026-12-16 09:00:00')",    // counts
      "('alt2', 'k1', '10.0.0.5', '2026-12-16 10:00:00', '2026-12-16 09:00:00')",    // counts
      "('gone', 'k1', '10.0.0.5', '2026-12-16 08:00:00', '2026-12-16 09:00:00')",    // logged out
      "('far', 'k1', '10.0.0.6', '2026-12-16 10:00:00', '2026-12-16 09:00:00')",     // other address
      "('other', 'k2', '10.0.0.5', '2026-12-16 10:00:00', '2026-12-16 09:00:00')",   // other key
  };
  for (const char* values : rows) {
    h.engine->Execute(std::string("INSERT INTO user_account (account, hkey, last_ip, last_login, last_logout) VALUES ") +
                          values,
                      {});
  }
  h.engine->Execute("UPDATE user_account SET hkey = 'k1', last_ip = '10.0.0.5', last_login = '2026-12-16 10:00:00', "
                    "last_logout = '2026-12-16 09:00:00' WHERE account = 'bob'",
                    {});  // the session's own account never counts
  LookupRequest request = Request("bob", "secret");
  request.countKeySessions = true;
  request.hKey = "k1";
  request.ip = "10.0.0.5";
  EXPECT_EQ(Look(request).keySessions, 2);

  // Asked only once the password passed, or the admin override holds.
  request.password = Bytes{'x'};
  const size_t before = h.engine->statements.size();
  EXPECT_EQ(Look(request).keySessions, std::nullopt);
  EXPECT_EQ(h.engine->statements.size(), before + 1) << "only the account was read";
  request.adminOverride = true;
  EXPECT_EQ(Look(request).keySessions, 2);
}

TEST_F(AccountLookupTest, AFailedReadIsAFailureAndAMissingColumnAnUnexpectedError) {
  h.engine->down = true;
  EXPECT_TRUE(Look(Request("bob", "secret")).failed);
  h.engine->down = false;
  h.engine->Execute("ALTER TABLE user_auth RENAME COLUMN password TO pwd", {});
  const AccountLookup got = Look(Request("bob", "secret"));
  EXPECT_TRUE(got.found);
  EXPECT_TRUE(got.unexpected);
  EXPECT_FALSE(got.password.ok);
}

}  // namespace
}  // namespace korvex
