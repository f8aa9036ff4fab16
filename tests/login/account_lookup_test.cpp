// What a worker reads for a login: the account row, the password against its
// stored forms, and the guard's count of other sessions of a key and address.
#include "login/account_lookup.h"

#include <gtest/gtest.h>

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
    request.md5Salt = c.salt;
    const AccountLookup got = Look(request);
    EXPECT_FALSE(got.failed);
    EXPECT_EQ(got.found, c.found);
    EXPECT_EQ(got.passwordOk, c.ok);
    EXPECT_EQ(!got.migrateTo.empty(), c.migrates);
    if (c.migrates) {
      EXPECT_EQ(got.migrateTo, Md5Password(request.password, "pepper"));
    }
  }
  // Once the salted form is stored, it alone decides.
  h.engine->Execute("UPDATE user_auth SET md5password = ? WHERE account = 'bob'",
                    {Md5Password(Bytes{'n', 'e', 'w'}, "pepper")});
  LookupRequest request = Request("bob", "secret");
  request.md5Salt = "pepper";
  EXPECT_FALSE(Look(request).passwordOk);
  request = Request("bob", "new");
  request.md5Salt = "pepper";
  EXPECT_TRUE(Look(request).passwordOk);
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
  EXPECT_FALSE(got.passwordOk);
}

}  // namespace
}  // namespace korvex
