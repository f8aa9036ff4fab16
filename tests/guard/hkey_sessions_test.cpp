// The per-key window count against the account table.
#include "guard/hkey_sessions.h"

#include <gtest/gtest.h>

#include "support/db_fixture.h"

namespace korvex {
namespace {

// Of the six rows only alt1 and alt2 share the client's key and address, are not the client's own
// account, and have a last login later than their last logout, so the expected count is 2.
TEST(HKeySessions, CountsOtherLoggedInAccountsOfTheKeyAndAddress) {
  test::DbHarness h;
  const char* rows[] = {
      "('bob', 'k1', '10.0.0.5', '2026-12-16 10:00:00', '2026-12-16 09:00:00')",    // the session's own account
      "('alt1', 'k1', '10.0.0.5', '2026-12-16 10:00:00', '2026-12-16 09:00:00')",   // counts
      "('alt2', 'k1', '10.0.0.5', '2026-12-16 10:00:00', '2026-12-16 09:00:00')",   // counts
      "('gone', 'k1', '10.0.0.5', '2026-12-16 08:00:00', '2026-12-16 09:00:00')",   // logged out
      "('far', 'k1', '10.0.0.6', '2026-12-16 10:00:00', '2026-12-16 09:00:00')",    // other address
      "('other', 'k2', '10.0.0.5', '2026-12-16 10:00:00', '2026-12-16 09:00:00')",  // other key
  };
  for (const char* values : rows) {
    // The values are inlined in the SQL text, so the parameter list is empty.
    h.engine->Execute(std::string("INSERT INTO user_account (account, hkey, last_ip, last_login, last_logout) VALUES ") +
                          values,
                      {});
  }
  TClient client;
  client.Account = "bob";
  client.Ip = "10.0.0.5";
  client.Guard.hKey = "k1";
  // The counter queries on each call, so setting the engine down afterwards affects the next call.
  const HKeySessionCounter count = HKeySessionsFrom(h.db);
  EXPECT_EQ(count(client), 2);
  h.engine->down = true;
  // A failing database yields nullopt rather than 0, so a caller can tell a failed query from no
  // other sessions.
  EXPECT_EQ(count(client), std::nullopt);
}

}  // namespace
}  // namespace korvex
