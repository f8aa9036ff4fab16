// The catalogue pass shared by the SQLite and PostgreSQL tests.
#include "catalogue_scenario.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "db/sql_date_time.h"
#include "base/log.h"
#include "support/fake_clock.h"

namespace korvex::test {

namespace {

using S = StatementId;

// Runs statements through the query layer and records each id in `used`. The id is recorded before
// the call, so a statement counts as run even when it fails. The last loop of the scenario relies
// on this to prove that every catalogue statement was exercised.
struct Runner {
  QueryLayer& db;
  std::set<S> used;

  bool Select(S id, const DbParams& p = {}) {
    used.insert(id);
    return db.QuerySelect(id, p);
  }
  int64_t Insert(S id, const DbParams& p) {
    used.insert(id);
    return db.QueryInsert(id, p);
  }
  int64_t Update(S id, const DbParams& p = {}, bool verbose = false, std::string_view caption = {}) {
    used.insert(id);
    return db.QueryUpdate(id, p, verbose, caption);
  }
  // Runs the select and returns the row count of the layer's shared result set. A failed select is
  // reported with the statement's name but does not stop the test, and the count then comes from
  // whatever Result() holds.
  size_t Rows(S id, const DbParams& p = {}) {
    EXPECT_TRUE(Select(id, p)) << Statement(id).name;
    return db.Result().RowCount();
  }
};

}  // namespace

// Any failed ASSERT in this function returns from it early, so the check of which statements ran
// is skipped after a fatal failure.
void RunCatalogueScenario(QueryLayer& db) {
  Runner r{db, {}};
  const std::string at = kScenarioTime;
  // The layer has a single result set that every select replaces, so each read below must come
  // before the next select.
  ResultSet& rs = db.Result();

  // Later steps depend on these rows, so a failed insert ends the scenario. Insert returns the
  // number of rows written.
  ASSERT_EQ(r.Insert(S::INS_Server, {int64_t{1}, std::string("Alpha"), std::string("1.2.3.4"), std::string("10.0.0.*"),
                                     int64_t{7777}, int64_t{0}}),
            1);
  ASSERT_EQ(r.Insert(S::INS_Server, {int64_t{2}, std::string("Beta"), std::string("s2:5.6.7.8; 1.2.3.4"),
                                     std::string("*"), int64_t{7778}, int64_t{16}}),
            1);
  EXPECT_EQ(r.Rows(S::SEL_ServerById, {int64_t{2}}), 1u);
  ASSERT_EQ(r.Rows(S::SEL_Servers), 2u);
  // The server select must expose all of these columns, including ones neither insert was given a
  // value for.
  for (const char* column : {"id", "name", "ip", "inner_ip", "port", "kind", "master_id", "online_multiplier"}) {
    EXPECT_TRUE(rs.HasColumn(column)) << column;
  }

  // The password bytes include 0x00 and 0xFF, so reading them back at SEL_Account shows that
  // binary values come back intact.
  ASSERT_EQ(r.Insert(S::INS_Auth, {std::string("alice"), Bytes{0x01, 0x00, 0xFF}, std::string()}), 1);
  ASSERT_EQ(r.Insert(S::INS_Account, {std::string("alice")}), 1);
  EXPECT_EQ(r.Rows(S::SEL_AuthByName, {std::string("alice")}), 1u);
  ASSERT_EQ(r.Rows(S::SEL_AccountByName, {std::string("alice")}), 1u);
  // The uid is assigned by the database. It is kept here because the login, logout and block
  // statements below select the account by it.
  const int64_t uid = rs.AsInteger("uid");
  // An unknown account is an empty result, not a failed select.
  EXPECT_EQ(r.Rows(S::SEL_AccountByName, {std::string("bob")}), 0u);

  ASSERT_EQ(r.Rows(S::SEL_Account, {std::string("alice")}), 1u);
  EXPECT_EQ(rs.AsBytes("password"), (Bytes{0x01, 0x00, 0xFF}));
  // Neither insert passed pay_stat or uid, yet the joined row carries a pay_stat of 1 and the uid
  // read above.
  EXPECT_EQ(rs.AsInteger("pay_stat"), 1);
  EXPECT_EQ(rs.AsInteger("uid"), uid);
  // A NULL date reads as the zero date-time rather than failing.
  EXPECT_TRUE(IsZeroDateTime(rs.AsDateTime("block_end_date")));  // NULL
  for (const char* column : {"login_flag", "warn_flag", "premium_expire", "special_gates", "md5password", "block_flag",
                             "block_flag2", "mask", "hbind", "adv", "last_world"}) {
    EXPECT_TRUE(rs.HasColumn(column)) << column;
  }

  // Password storage: the argon2id column, every form written at once, the accounts counted by form.
  EXPECT_EQ(r.Rows(S::SEL_PwhashColumn), 0u);
  const std::string phc =
      "$argon2id$v=19$m=7168,t=1,p=1$c29tZXNhbHRzb21lc2FsdA$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g";
  const Bytes cleared{0, 0, 0, 0};
  // Four more auth rows, each with a different combination of password bytes, md5password and
  // pwhash, so that every password form appears. Only `salty` has an md5password.
  ASSERT_EQ(r.Insert(S::INS_AuthForms, {std::string("argo"), cleared, std::string(), phc}), 1);
  ASSERT_EQ(r.Insert(S::INS_AuthForms, {std::string("salty"), cleared, std::string("0123abcd"), std::string()}), 1);
  ASSERT_EQ(r.Insert(S::INS_AuthForms, {std::string("odd"), Bytes{1}, std::string(), std::string("$2y$10$x")}), 1);
  ASSERT_EQ(r.Insert(S::INS_AuthForms, {std::string("blank"), cleared, std::string(), std::string()}), 1);
  // Maps each form to its account count for the given salted flag. It reads rows until Eof, so the
  // select must leave the cursor on the first row.
  const auto forms = [&](int64_t salted) {
    std::map<std::string, int64_t> counts;
    EXPECT_TRUE(r.Select(S::SEL_PasswordForms, {salted}));
    for (; !rs.Eof(); rs.Next()) counts[rs.AsText("form")] = rs.AsInteger("accounts");
    return counts;
  };
  using Counts = std::map<std::string, int64_t>;
  // The five auth rows are alice plus the four above, and each row lands in exactly one form.
  EXPECT_EQ(forms(1), (Counts{{"argon2id", 1}, {"salted_md5", 1}, {"digest", 1}, {"none", 1}, {"unusable", 1}}));
  // With the flag at 0, salted_md5 disappears and `none` rises from 1 to 2, so the salted account
  // is counted as having no password.
  EXPECT_EQ(forms(0), (Counts{{"argon2id", 1}, {"digest", 1}, {"none", 2}, {"unusable", 1}}));
  // Gives `salty` the argon2id hash and clears its md5password. It then moves from salted_md5 to
  // argon2id, which now counts 2.
  EXPECT_EQ(r.Update(S::UPD_AuthForms, {cleared, std::string(), phc, std::string("salty")}), 1);
  ASSERT_EQ(r.Rows(S::SEL_Account, {std::string("alice")}), 1u);
  EXPECT_EQ(rs.AsText("pwhash"), "") << "only the named account";
  EXPECT_EQ(forms(1), (Counts{{"argon2id", 2}, {"digest", 1}, {"none", 1}, {"unusable", 1}}));
  // Each delete returns 1, so each of the four names matched exactly one auth row.
  for (const char* name : {"argo", "salty", "odd", "blank"}) EXPECT_EQ(r.Update(S::DEL_Auth, {std::string(name)}), 1);

  // Setting md5password also zeroes the password, which reads back below as four zero bytes.
  EXPECT_EQ(r.Update(S::UPD_Md5Password, {std::string("0123abcd"), std::string("alice")}), 1);
  ASSERT_EQ(r.Rows(S::SEL_Account, {std::string("alice")}), 1u);
  EXPECT_EQ(rs.AsText("md5password"), "0123abcd");
  EXPECT_EQ(rs.AsBytes("password"), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(r.Update(S::UPD_AuthPassword, {Bytes{9, 8, 7}, std::string(), std::string("alice")}), 1);

  // Adds 5 to cheat. The login procedure that follows is called with the same address and key.
  EXPECT_EQ(r.Update(S::UPD_GuardPenalty, {std::string("10.0.0.5"), std::string("deadbeef"), int64_t{5}, uid}), 1);
  ASSERT_EQ(r.Rows(S::SEL_ExecLogin, {uid, std::string("10.0.0.5"), std::string("deadbeef")}), 1u);
  EXPECT_EQ(rs.AsInteger("ok"), 1);

  // The write time comes first in the values because WithWriteTime puts it there. cheat grows by
  // 2, from 5 to 7.
  EXPECT_EQ(
      r.Update(S::UPD_LoginGuard, {at, int64_t{1}, std::string("10.0.0.6"), std::string("beef"), int64_t{2}, uid}), 1);
  EXPECT_EQ(r.Update(S::UPD_Login, {at, int64_t{2}, std::string("10.0.0.7"), uid}), 1);
  ASSERT_EQ(r.Rows(S::SEL_Account, {std::string("alice")}), 1u);
  EXPECT_EQ(rs.AsInteger("cheat"), 7);
  EXPECT_EQ(rs.AsInteger("last_world"), 2);
  EXPECT_EQ(rs.AsText("last_ip"), "10.0.0.7");
  EXPECT_EQ(rs.AsText("hkey"), "beef");
  EXPECT_EQ(FormatDateTime(rs.AsDateTime("last_login")), at);

  EXPECT_EQ(r.Insert(S::INS_PlayLog, {at, std::string("alice"), std::string("10.0.0.7"), std::string("beef")}), 1);

  // Online (logged in after the last logout) with that key and address.
  ASSERT_TRUE(r.Select(S::SEL_HkeyOnline, {std::string("beef"), std::string("10.0.0.7"), std::string("bob")}));
  EXPECT_EQ(rs.AsIntegerAt(0), 1);
  ASSERT_TRUE(r.Select(S::SEL_HkeyOnline, {std::string("beef"), std::string("10.0.0.7"), std::string("alice")}));
  EXPECT_EQ(rs.AsIntegerAt(0), 0);

  // alice's last_world is 2, so the worlds 3 and 4 match no row.
  EXPECT_EQ(r.Update(S::UPD_LogoutWorlds, {at, int64_t{3}, int64_t{4}}), 0);
  // A logout stamped a second after the login: the account is offline again.
  const std::string later = "2027-01-03 08:09:11";
  EXPECT_EQ(r.Update(S::UPD_LogoutWorlds, {later, int64_t{1}, int64_t{2}}), 1);
  ASSERT_TRUE(r.Select(S::SEL_HkeyOnline, {std::string("beef"), std::string("10.0.0.7"), std::string("bob")}));
  EXPECT_EQ(rs.AsIntegerAt(0), 0);
  // These two logouts are not limited to online accounts, so each still updates alice's row.
  EXPECT_EQ(r.Update(S::UPD_LogoutUid, {later, uid}), 1);
  EXPECT_EQ(r.Update(S::UPD_LogoutAccount, {later, std::string("alice")}), 1);
  ASSERT_EQ(r.Rows(S::SEL_Account, {std::string("alice")}), 1u);
  EXPECT_EQ(FormatDateTime(rs.AsDateTime("last_logout")), later);
  EXPECT_EQ(r.Update(S::UPD_BlockFlag, {int64_t{1}, uid}), 1);
  // The time appears twice: first as the record time, and last as the source of the day of the
  // week. RunCatalogueScenarioOnServer reads both back.
  EXPECT_EQ(r.Insert(S::INS_UserCount, {at, int64_t{1}, int64_t{10}, int64_t{5000}, int64_t{10}, at}), 1);

  // The threshold is 5 and alice's cheat is 7. UPD_BlockFlag set block_flag, which this select
  // does not filter on, so alice is still listed.
  ASSERT_EQ(r.Rows(S::SEL_Cheaters, {int64_t{5}}), 1u);
  EXPECT_EQ(rs.AsText("account"), "alice");
  EXPECT_EQ(rs.AsInteger("cheat"), 7);
  // Blocking sets block_flag2, which removes alice from the cheater list. The forgive step then
  // finds no unblocked account with cheat above 0 and updates 0 rows.
  EXPECT_EQ(r.Update(S::UPD_BlockCheaters, {int64_t{5}}, true, "Block all"), 1);
  EXPECT_EQ(r.Rows(S::SEL_Cheaters, {int64_t{5}}), 0u);
  EXPECT_EQ(r.Update(S::UPD_ForgiveCheaters, {}, true, "Forgive all"), 0);

  // Clears the block_flag set at UPD_BlockFlag, while block_flag2 stays at 1.
  EXPECT_EQ(r.Update(S::UPD_BlockAccount, {int64_t{0}, std::string("alice")}), 1);
  ASSERT_EQ(r.Rows(S::SEL_AccountList), 1u);
  EXPECT_EQ(rs.AsText("account"), "alice");
  EXPECT_EQ(rs.AsInteger("block_flag"), 0);
  EXPECT_EQ(rs.AsInteger("block_flag2"), 1);
  EXPECT_EQ(r.Rows(S::SEL_Now), 1u);

  EXPECT_EQ(r.Update(S::DEL_Auth, {std::string("alice")}), 1);
  EXPECT_EQ(r.Update(S::DEL_Account, {std::string("alice")}), 1);
  // Deleting server 1 leaves only server 2, the row checked by SEL_ServerById.
  EXPECT_EQ(r.Update(S::DEL_Server, {int64_t{1}}), 1);
  EXPECT_EQ(r.Rows(S::SEL_Servers), 1u);

  // This relies on the ids running contiguously from 0 to kCount. A statement added to the
  // catalogue without a step in this scenario fails here.
  for (int i = 0; i < static_cast<int>(S::kCount); ++i) {
    EXPECT_TRUE(r.used.count(static_cast<S>(i))) << Statement(static_cast<S>(i)).name << " never ran";
  }
}

void RunCatalogueScenarioOnServer(std::unique_ptr<Database> engine, Database& admin, const std::string& schema) {
  FakeClock clock;
  OperatorView view;
  EventLog log{clock, view};
  int slowQuery = 0;
  QueryLayer db(clock, log, slowQuery);
  // The engine is moved into the layer, and `engine` is empty after this line.
  db.Configure(std::move(engine));
  ASSERT_TRUE(db.SetServerTable("server"));
  RunCatalogueScenario(db);
  // Any red line in the operator pane, presumably an error the layer reported, fails the test and
  // shows that line's text.
  for (const PaneLine& line : view.Pane()) EXPECT_NE(line.colour, kRed) << line.text;
  // Reads the row back through `admin` in the given schema. The cast to 19 characters yields the
  // text "YYYY-MM-DD HH:MM:SS", which compares directly with kScenarioTime.
  const ResultSet counts =
      admin.Select("SELECT CAST(record_time AS char(19)) AS record_time, dayofweek FROM " + schema + ".user_count", {});
  ASSERT_EQ(counts.RowCount(), 1u);
  EXPECT_EQ(counts.AsText("record_time"), kScenarioTime);
  EXPECT_EQ(counts.AsInteger("dayofweek"), kScenarioDayOfWeek);
}

}  // namespace korvex::test
