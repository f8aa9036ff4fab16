// The query layer over SQLite: the catalogue on file and in-memory databases,
// slow-statement reports, failure logging and the reconnect probe's schedule.
#include "db/query_layer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue_scenario.h"
#include "db/setup.h"
#include "db/sqlite_database.h"
#include "schema_sqlite.h"
#include "support/db_fixture.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using S = StatementId;

// The time a write stamps, given by a caller that runs the statement itself.
const std::string kStamp = "2026-12-16 10:20:30";

// The harness runs the whole catalogue scenario in memory. A line with the "R " prefix, the prefix
// every failure and slow report carries in these tests, would mean some statement went wrong,
// while the two verbose updates log their counts under "B ".
TEST(SqliteCatalogue, EveryStatementRunsInMemory) {
  test::DbHarness h;
  test::RunCatalogueScenario(h.db);
  EXPECT_THAT(h.LogText(), HasSubstr("B Block all: 1 row(s) affected\n"));
  EXPECT_THAT(h.LogText(), HasSubstr("B Forgive all: 0 row(s) affected\n"));
  EXPECT_THAT(h.LogText(), ::testing::Not(HasSubstr("R ")));

  // The day of the week is that of the stamped time, as DATEPART(dw) counts it.
  const ResultSet counts = h.engine->Select("SELECT record_time, dayofweek FROM user_count", {});
  // The scenario leaves exactly one user_count row, and its stored time and weekday must match the
  // scenario's constants.
  ASSERT_EQ(counts.RowCount(), 1u);
  EXPECT_EQ(counts.AsText("record_time"), test::kScenarioTime);
  EXPECT_EQ(counts.AsInteger("dayofweek"), test::kScenarioDayOfWeek);
}

// A separate connection in Create mode builds the schema, so the layer must open a file that
// already exists rather than one it made itself.
TEST(SqliteCatalogue, EveryStatementRunsOnAFileTheDaemonDidNotCreate) {
  test::TempDir dir;
  test::FakeClock clock;
  {
    SqliteDatabase creator(dir.File("korvex.db"), clock, SqliteDatabase::OpenMode::Create);
    creator.ExecuteScript(kSqliteSchema);
  }
  // The same setup order as the daemon: configure the engine against the directory, prepare the
  // statements, then run the scenario.
  OperatorView view;
  EventLog log(clock, view);
  TSettings settings;
  QueryLayer db(clock, log, settings.SlowQuery);
  ConfigureDatabase(db, settings, dir.path(), clock, log);
  PrepareStatements(db, settings);
  test::RunCatalogueScenario(db);
  // A red pane line is a failure; its text is streamed so a failing run shows which statement
  // broke.
  for (const PaneLine& line : view.Pane()) EXPECT_NE(line.colour, kRed) << line.text;
}

// The relative DbPath is resolved against dir.path(), which is why the expected message names
// dir.File("data/none.db") rather than the bare setting.
TEST(SqliteEngine, MissingFileIsNamedAndNeverCreated) {
  test::TempDir dir;
  test::FakeClock clock;
  OperatorView view;
  EventLog log(clock, view);
  TSettings settings;
  settings.DbPath = "data/none.db";
  QueryLayer db(clock, log, settings.SlowQuery);
  ConfigureDatabase(db, settings, dir.path(), clock, log);
  PrepareStatements(db, settings);
  view.ClearPane();  // the line naming the engine
  // With no file opened, the first read fails and leaves exactly one red line, so nothing else is
  // logged alongside it.
  EXPECT_FALSE(db.QuerySelect(S::SEL_Servers));
  ASSERT_EQ(view.Pane().size(), 1u);
  EXPECT_EQ(view.Pane()[0].colour, kRed);
  // An operator whose settings were meant for SQL Server learns which key chose SQLite.
  EXPECT_EQ(view.Pane()[0].text, "Database file not found: " + dir.File("data/none.db") +
                                     " (embedded SQLite; set [db] Engine=odbc for SQL Server)");
  // Opening without Create mode must leave the directory untouched; an empty new file here would
  // hide the wrong path on the next start.
  EXPECT_FALSE(dir.Exists("data/none.db"));
}

// Spliced into SQL text, the quoted value would read as WHERE account = 'x' OR '1'='1' and match
// bob's row. Bound as a value, it is compared as a literal account name and matches nothing.
TEST(SqliteEngine, BindsValuesInsteadOfSplicingThem) {
  test::DbHarness h;
  const std::string hostile = "x' OR '1'='1";
  // Bob's auth and account rows are what a spliced condition would have returned, so an empty
  // result proves the value was bound.
  ASSERT_EQ(h.db.QueryInsert(S::INS_Auth, {std::string("bob"), Bytes{1}, std::string()}), 1);
  ASSERT_EQ(h.db.QueryInsert(S::INS_Account, {std::string("bob")}), 1);
  ASSERT_TRUE(h.db.QuerySelect(S::SEL_Account, {hostile}));
  EXPECT_TRUE(h.db.Result().IsEmpty());
  // The update binds the same value the same way, so it changes zero rows.
  EXPECT_EQ(h.db.QueryUpdate(S::UPD_LogoutAccount, {kStamp, hostile}), 0);
}

// UPD_LogoutWorlds takes the stamp followed by world ids (compare the IN (1,2,-3) case below).
// With no values at all it returns 0, sends nothing to the engine and logs nothing.
TEST(SqliteEngine, EmptyIdListTouchesNothingAndRunsNothing) {
  test::DbHarness h;
  EXPECT_EQ(h.db.QueryUpdate(S::UPD_LogoutWorlds, {}), 0);
  EXPECT_TRUE(h.engine->statements.empty());
  EXPECT_TRUE(h.Lines().empty());
}

// The value count is checked against the statement before the engine is called: SEL_Account wants
// one account name, gets none, and the red line names both counts.
TEST(QueryLayer, WrongValueCountFailsWithoutRunning) {
  test::DbHarness h;
  EXPECT_FALSE(h.db.QuerySelect(S::SEL_Account, {}));
  EXPECT_TRUE(h.engine->statements.empty());
  EXPECT_THAT(h.Lines(), ElementsAre("R SEL_Account: expects 1 values, got 0"));
}

// A table name with a semicolon and spaces is refused and logged, and SEL_Servers then fails
// before any SQL reaches the engine.
TEST(QueryLayer, WorldTableNameMustBeAPlainIdentifier) {
  test::DbHarness h;
  EXPECT_FALSE(h.db.SetServerTable("server; DROP TABLE user_auth"));
  EXPECT_THAT(h.Lines(), ElementsAre(HasSubstr("R Invalid world-server table name [server; DROP TABLE user_auth]")));
  EXPECT_FALSE(h.db.QuerySelect(S::SEL_Servers));
  EXPECT_TRUE(h.engine->statements.empty());
  // Only letters, digits and underscores pass. Empty names, dotted schema names, '?', spaces and
  // hyphens are all refused.
  for (const char* good : {"server", "Game_Servers2"}) EXPECT_TRUE(IsValidTableName(good)) << good;
  for (const char* bad : {"", "dbo.server", "serv?r", "a b", "x-y"}) EXPECT_FALSE(IsValidTableName(bad)) << bad;
}

// threshold is the slowQuery setting in ms, costMs is the time the test engine pretends each
// statement took, and reported tells whether all three statements below yield a slow line.
struct SlowCase {
  int threshold;
  uint32_t costMs;
  bool reported;
};

TEST(QueryLayer, SlowStatementRule) {
  // A threshold of 0 or below turns reports off whatever the cost. Otherwise a cost at or above
  // the threshold is reported: with threshold 100, cost 99 is silent while 100 and 250 are
  // reported, and with threshold 1, cost 0 is silent while 1 is reported.
  const SlowCase cases[] = {{0, 5000, false}, {-5, 5000, false}, {1, 0, false},   {1, 1, true},
                            {100, 99, false}, {100, 100, true},  {100, 250, true}};
  for (const SlowCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "threshold " << c.threshold << " cost " << c.costMs);
    // A fresh harness per case keeps one case's log lines out of the next.
    test::DbHarness h;
    h.slowQuery = c.threshold;
    h.engine->costMs = c.costMs;
    ASSERT_TRUE(h.db.QuerySelect(S::SEL_Account, {std::string("alice")}));
    // In the slow line the account shows quoted, and the password and md5password values show only
    // as ***.
    ASSERT_EQ(h.db.QueryInsert(S::INS_Auth, {std::string("carol"), Bytes{7}, std::string("secret-ish")}), 1);
    // Values are block_flag then uid, rendered as SET block_flag = 1 WHERE uid = 1.
    h.db.QueryUpdate(S::UPD_BlockFlag, {int64_t{1}, int64_t{1}});
    if (c.reported) {
      const std::string ms = std::to_string(c.costMs);
      EXPECT_THAT(
          h.Lines(),
          ElementsAre("R Slow query: " + ms +
                          " ms! SELECT * FROM user_auth A INNER JOIN user_account U ON A.account = U.account "
                          "WHERE U.account = 'alice'",
                      "R Slow query: " + ms +
                          " ms! INSERT INTO user_auth (account, password, md5password) VALUES ('carol', ***, ***)",
                      "R Slow query: " + ms + " ms! UPDATE user_account SET block_flag = 1 WHERE uid = 1"));
    } else {
      EXPECT_TRUE(h.Lines().empty()) << h.LogText();
    }
  }
}

// The operator sees which account a slow statement was about; passwords and
// their hashes stay out of the log.
TEST(QueryLayer, SlowLinesCarryTheValuesButNoPasswordOrHash) {
  // shown is the statement text expected after the "Slow query: 5 ms! " prefix, with values
  // inlined and secrets masked.
  struct Case {
    S id;
    DbParams params;
    std::string shown;
  };
  const Case cases[] = {
      {S::UPD_Md5Password,
       {std::string("5f4dcc3b5aa765d61d8327deb882cf99"), std::string("bob")},
       "UPDATE user_auth SET md5password = ***, password = X'00000000' WHERE account = 'bob'"},
      {S::UPD_AuthPassword,
       {Bytes{0x5f, 0x4d, 0xcc}, std::string("5f4dcc3b"), std::string("bob")},
       "UPDATE user_auth SET password = ***, md5password = *** WHERE account = 'bob'"},
      {S::UPD_AuthForms,
       {Bytes{0, 0, 0, 0}, std::string(), std::string("$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaA"),
        std::string("bob")},
       "UPDATE user_auth SET password = ***, md5password = ***, pwhash = *** WHERE account = 'bob'"},
      {S::INS_AuthForms,
       {std::string("bob"), Bytes{0x5f}, std::string("5f4dcc3b"), std::string("$argon2id$v=19$m=19456")},
       "INSERT INTO user_auth (account, password, md5password, pwhash) VALUES ('bob', ***, ***, ***)"},
      // Numbered placeholders take their own value wherever they stand.
      {S::SEL_ExecLogin,
       {int64_t{7}, std::string("10.0.0.5"), std::string("00aa")},
       "SELECT ok, '10.0.0.5' AS ip, '00aa' AS hkey FROM korvex_login WHERE uid = 7"},
      {S::INS_PlayLog,
       {kStamp, std::string("bob"), std::string("10.0.0.5"), std::string("00aa")},
       "INSERT INTO korvex_log (time,account,ip,hkey) VALUES ('2026-12-16 10:20:30','bob','10.0.0.5','00aa')"},
      {S::UPD_LogoutWorlds,
       {kStamp, int64_t{1}, int64_t{2}, int64_t{-3}},
       "UPDATE user_account SET last_logout = '2026-12-16 10:20:30' WHERE last_login > last_logout AND last_world IN "
       "(1,2,-3)"},
      // A value cannot break the line or pass for the end of the quoted text.
      {S::UPD_LogoutAccount,
       {kStamp, std::string("eve'\r\n[10:20:30] forged")},
       "UPDATE user_account SET last_logout = '2026-12-16 10:20:30' WHERE account = 'eve???[10:20:30] forged'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Statement(c.id).name);
    test::DbHarness h;
    // Cost 5 against threshold 1 gives 5 >= 1, so every case yields exactly one slow line.
    h.slowQuery = 1;
    h.engine->costMs = 5;
    if (Statement(c.id).sqlite[0] == 'S') {
      ASSERT_TRUE(h.db.QuerySelect(c.id, c.params));
    } else if (Statement(c.id).sqlite[0] == 'I') {
      h.db.QueryInsert(c.id, c.params);
    } else {
      h.db.QueryUpdate(c.id, c.params);
    }
    EXPECT_THAT(h.Lines(), ElementsAre("R Slow query: 5 ms! " + c.shown));
  }
}

// A verbose update logs its affected count on a "B" line, prefixed by its caption and a colon when
// one is given. A cost of 900 ms against threshold 1 still produces no slow line.
TEST(QueryLayer, VerboseUpdateReportsItsCountAndIsNeverSlow) {
  test::DbHarness h;
  h.slowQuery = 1;
  h.engine->costMs = 900;
  EXPECT_EQ(h.db.QueryUpdate(S::UPD_ForgiveCheaters, {}, true), 0);
  EXPECT_EQ(h.db.QueryUpdate(S::UPD_BlockCheaters, {int64_t{3}}, true, "Block all"), 0);
  EXPECT_THAT(h.Lines(), ElementsAre("B 0 row(s) affected", "B Block all: 0 row(s) affected"));
}

// A failed read logs "Server is down", empties the result so no rows from an earlier read remain,
// and starts the probe, due 15000 ms after the failure.
TEST(QueryLayer, FailedReadLogsAndStartsTheProbeOnce) {
  test::DbHarness h;
  h.db.ConfigureProbe();
  h.engine->down = true;
  EXPECT_FALSE(h.db.QuerySelect(S::SEL_Account, {std::string("alice")}));
  EXPECT_THAT(h.Lines(), ElementsAre("R Server is down"));
  EXPECT_TRUE(h.db.Probe().Running);
  EXPECT_EQ(h.db.Probe().Due, h.clock.tick + 15000);
  EXPECT_TRUE(h.db.Result().IsEmpty());

  // Had the second failure rescheduled the probe, it would be due 4000 ms later than the saved
  // tick.
  const uint64_t due = h.db.Probe().Due;
  h.clock.Advance(4000);
  EXPECT_FALSE(h.db.QuerySelect(S::SEL_Servers));
  EXPECT_EQ(h.db.Probe().Due, due);  // already running: not moved
}

// Writes report failure as 0 and log a red line each, but unlike a failed read they never start
// the probe.
TEST(QueryLayer, FailedWritesReturnZeroAndLeaveTheProbeAlone) {
  test::DbHarness h;
  h.db.ConfigureProbe();
  h.engine->down = true;
  EXPECT_EQ(h.db.QueryInsert(S::INS_PlayLog, {kStamp, std::string("a"), std::string("b"), std::string("c")}), 0);
  EXPECT_EQ(h.db.QueryUpdate(S::UPD_BlockFlag, {int64_t{1}, int64_t{1}}, true, "Caption"), 0);
  EXPECT_THAT(h.Lines(), ElementsAre("R Server is down", "R Server is down"));
  EXPECT_FALSE(h.db.Probe().Running);
}

// Every operation times its statement under the statement's id; a failure is
// counted apart. The database is down only while no connection reaches the
// server: a statement the server refused says it is up.
TEST(QueryLayer, StatementsAreTimedByIdAndOnlyConnectionFailuresMarkTheDatabaseDown) {
  // Both counters are indexed by the StatementId cast to size_t. A databaseUp of -1 means no
  // statement has run yet.
  test::DbHarness h;
  const auto ran = [&](S id) { return h.stats.statements[static_cast<size_t>(id)].Read().count; };
  const auto failed = [&](S id) { return h.stats.statementFailures[static_cast<size_t>(id)].load(); };
  EXPECT_EQ(h.stats.databaseUp.load(), -1);

  EXPECT_TRUE(h.db.QuerySelect(S::SEL_Account, {std::string("alice")}));
  h.db.QueryInsert(S::INS_PlayLog, {kStamp, std::string("a"), std::string("b"), std::string("c")});
  h.db.QueryUpdate(S::UPD_BlockFlag, {int64_t{1}, int64_t{1}});
  EXPECT_EQ(ran(S::SEL_Account), 1u);
  EXPECT_EQ(ran(S::INS_PlayLog), 1u);
  EXPECT_EQ(ran(S::UPD_BlockFlag), 1u);
  EXPECT_EQ(h.stats.databaseUp.load(), 1);

  // World 1 twice: the server refuses the second row.
  const DbParams world{int64_t{1},    std::string("W"), std::string("1.2.3.4"), std::string("1.2.3.4"),
                       int64_t{7777}, int64_t{0}};
  // The duplicate world row is refused, so the insert returns 0 and counts one failure. databaseUp
  // stays 1 because the refusal came from a server that was reached.
  EXPECT_EQ(h.db.QueryInsert(S::INS_Server, world), 1);
  EXPECT_EQ(h.db.QueryInsert(S::INS_Server, world), 0);
  EXPECT_EQ(failed(S::INS_Server), 1u);
  EXPECT_EQ(h.stats.databaseUp.load(), 1) << "a statement the server refused reached it";

  // With the engine down all three calls fail and databaseUp drops to 0. SEL_Account's run count
  // stays 1 because failed runs are counted only as failures.
  h.engine->down = true;
  EXPECT_FALSE(h.db.QuerySelect(S::SEL_Account, {std::string("alice")}));
  h.db.QueryInsert(S::INS_PlayLog, {kStamp, std::string("a"), std::string("b"), std::string("c")});
  h.db.QueryUpdate(S::UPD_BlockFlag, {int64_t{1}, int64_t{1}});
  EXPECT_EQ(h.stats.databaseUp.load(), 0);
  EXPECT_EQ(ran(S::SEL_Account), 1u);
  EXPECT_EQ(failed(S::SEL_Account), 1u);
  EXPECT_EQ(failed(S::INS_PlayLog), 1u);
  EXPECT_EQ(failed(S::UPD_BlockFlag), 1u);
  EXPECT_EQ(failed(S::SEL_Servers), 0u);

  // The probe finds the server back; each of its tries opens the connection anew.
  const auto reconnects = [&](ReconnectTrigger t) { return h.stats.dbReconnects[static_cast<size_t>(t)].load(); };
  // The probe was configured only now, so this failed read is what starts it.
  h.db.ConfigureProbe();
  ASSERT_FALSE(h.db.QuerySelect(S::SEL_Account, {std::string("alice")}));
  ASSERT_TRUE(h.db.Probe().Running);
  // 15001 ms is just past the due tick, so this try runs, still finds the server down, and still
  // counts as a reconnect under kProbe.
  h.clock.Advance(15001);
  h.db.ProbeDatabase();
  EXPECT_EQ(h.stats.databaseUp.load(), 0);
  EXPECT_EQ(reconnects(ReconnectTrigger::kProbe), 1u);
  h.engine->down = false;
  h.clock.Advance(15001);
  // The second try reaches the server, so the probe stops and databaseUp returns to 1; each try
  // counted once, giving 2.
  h.db.ProbeDatabase();
  EXPECT_FALSE(h.db.Probe().Running);
  EXPECT_EQ(h.stats.databaseUp.load(), 1);
  EXPECT_EQ(reconnects(ReconnectTrigger::kProbe), 2u);

  // A connection found gone is made anew at once, and counted.
  h.engine->lostConnections = 1;
  EXPECT_TRUE(h.db.QuerySelect(S::SEL_Servers));
  EXPECT_EQ(reconnects(ReconnectTrigger::kLost), 1u);
  EXPECT_EQ(h.stats.databaseUp.load(), 1);
}

// A statement that finds its connection gone runs once more on a new
// connection at once, read or write; a second failure is final. Failures of
// any other kind are never repeated.
struct LostCase {
  const char* name;
  int lost;   // statements that meet a dropped connection
  bool down;  // and the server refuses the new one
  // true runs QuerySelect on SEL_Account; false runs QueryUpdate on UPD_BlockFlag.
  bool isRead;
  // Success means the read returns its one row, or the update reports 1 row changed.
  bool succeeds;
  int runs;    // times the engine was asked
  int closes;  // connections dropped
  bool probe;  // the reconnect probe runs afterwards
  // The expected log lines, in order, after the setup inserts.
  std::vector<std::string> lines;
};

TEST(QueryLayer, StatementOnALostConnectionRunsOnceMoreOnANewOne) {
  // For "read, server still down", the first run finds the connection lost and logs it, one close
  // and a reconnect follow, and the second run finds the server down. Because it is a read, the
  // probe then starts. For "lost twice" the second loss is final and there is no third run.
  const LostCase cases[] = {
      {"write, server back", 1, false, false, true, 2, 1, false, {"R Connection lost"}},
      {"read, server back", 1, false, true, true, 2, 1, false, {"R Connection lost"}},
      {"write, server still down", 1, true, false, false, 2, 1, false, {"R Connection lost", "R Server is down"}},
      {"read, server still down", 1, true, true, false, 2, 1, true, {"R Connection lost", "R Server is down"}},
      {"lost twice", 2, false, false, false, 2, 1, false, {"R Connection lost", "R Connection lost"}},
      {"other failure", 0, true, false, false, 1, 0, false, {"R Server is down"}},
  };
  for (const LostCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::DbHarness h;
    h.db.ConfigureProbe();
    ASSERT_EQ(h.db.QueryInsert(S::INS_Auth, {std::string("bob"), Bytes{1}, std::string()}), 1);
    ASSERT_EQ(h.db.QueryInsert(S::INS_Account, {std::string("bob")}), 1);
    // Clearing the record of setup inserts lets runs count only the call under test.
    h.engine->statements.clear();
    h.engine->lostConnections = c.lost;
    h.engine->down = c.down;
    if (c.isRead) {
      EXPECT_EQ(h.db.QuerySelect(S::SEL_Account, {std::string("bob")}), c.succeeds);
      EXPECT_EQ(h.db.Result().RowCount(), c.succeeds ? 1u : 0u);
    } else {
      EXPECT_EQ(h.db.QueryUpdate(S::UPD_BlockFlag, {int64_t{7}, int64_t{1}}), c.succeeds ? 1 : 0);
    }
    EXPECT_EQ(h.engine->statements.size(), static_cast<size_t>(c.runs));
    EXPECT_EQ(h.engine->closes, c.closes);
    if (!c.isRead) {
      h.engine->down = false;
      // The engine is brought back to read the row directly: 7 only if the update landed, 0
      // otherwise.
      const ResultSet row = h.engine->Select("SELECT block_flag FROM user_account WHERE uid = 1", {});
      EXPECT_EQ(row.AsInteger("block_flag"), c.succeeds ? 7 : 0);
    }
    EXPECT_EQ(h.db.Probe().Running, c.probe);
    EXPECT_EQ(h.Lines(), c.lines);
  }
}

// Run once more after the lost connection, the insert leaves exactly one row, not one per attempt.
TEST(QueryLayer, InsertOnALostConnectionAddsItsRowOnce) {
  test::DbHarness h;
  h.engine->lostConnections = 1;
  EXPECT_EQ(h.db.QueryInsert(S::INS_PlayLog, {kStamp, std::string("a"), std::string("b"), std::string("c")}), 1);
  EXPECT_EQ(h.engine->Select("SELECT COUNT(*) FROM korvex_log", {}).AsIntegerAt(0), 1);
  EXPECT_THAT(h.Lines(), ElementsAre("R Connection lost"));
}

// The probe fires only once the tick is strictly past Due. The next Due comes from the previous
// Due plus 15000: start+15000 becomes start+30000, not the start+30001 that now+15000 would give.
TEST(QueryLayer, ProbeRetriesEveryFifteenSecondsUntilTheServerAnswers) {
  test::DbHarness h;
  h.db.ConfigureProbe();
  h.engine->down = true;
  ASSERT_FALSE(h.db.QuerySelect(S::SEL_Account, {std::string("alice")}));
  const uint64_t start = h.clock.tick;

  h.clock.tick = start + 15000;  // not yet past the due tick
  h.db.ProbeDatabase();
  EXPECT_EQ(h.engine->closes, 0);

  h.clock.tick = start + 15001;
  h.db.ProbeDatabase();
  EXPECT_EQ(h.engine->closes, 1);
  EXPECT_EQ(h.engine->statements.back(), "SELECT GETDATE()");
  EXPECT_TRUE(h.db.Probe().Running);
  EXPECT_EQ(h.db.Probe().Due, start + 30000);  // from the previous due tick, not from now

  h.clock.tick = start + 29000;
  h.db.ProbeDatabase();
  EXPECT_EQ(h.engine->closes, 1);

  h.engine->down = false;
  h.clock.tick = start + 31000;
  h.db.ProbeDatabase();
  EXPECT_EQ(h.engine->closes, 2);
  EXPECT_FALSE(h.db.Probe().Running);

  // The next failed read starts it again.
  h.engine->down = true;
  EXPECT_FALSE(h.db.QuerySelect(S::SEL_Servers));
  EXPECT_TRUE(h.db.Probe().Running);
  // After the probe stopped at start+31000, the read failing at that tick schedules the next try
  // 15000 ms later, at start+46000.
  EXPECT_EQ(h.db.Probe().Due, start + 46000);
}

// Without ConfigureProbe a failed read starts nothing, and even 60000 ms later ProbeDatabase opens
// no connection.
TEST(QueryLayer, ProbeStaysInertUntilItsPeriodIsSet) {
  test::DbHarness h;
  h.engine->down = true;
  ASSERT_FALSE(h.db.QuerySelect(S::SEL_Servers));
  h.clock.Advance(60000);
  h.db.ProbeDatabase();
  EXPECT_EQ(h.engine->closes, 0);
  EXPECT_FALSE(h.db.Probe().Running);
}

TEST(QueryLayer, ProbeScheduleCrossesTwoToThe32Ms) {
  test::DbHarness h;
  h.db.ConfigureProbe();
  // start is 256 ms below 2^32, so the due tick start+15000 lies at 2^32+14744. The probe must
  // stay idle at 2^32+9744 and fire at 2^32+14745.
  const uint64_t start = (uint64_t{1} << 32) - 0x100;
  h.clock.tick = start;
  h.engine->down = true;
  ASSERT_FALSE(h.db.QuerySelect(S::SEL_Servers));
  h.clock.tick = start + 10000;  // past 2^32, still before the due tick
  h.db.ProbeDatabase();
  EXPECT_EQ(h.engine->closes, 0);
  h.clock.tick = start + 15001;
  h.db.ProbeDatabase();
  EXPECT_EQ(h.engine->closes, 1);
}

// Neither ConfigureDatabase nor Configure was called. The select returns false and the insert
// returns 0, each logging one line, and the first of those lines says no connection is configured.
TEST(QueryLayer, UnconfiguredLayerFailsCleanly) {
  test::FakeClock clock;
  OperatorView view;
  EventLog log(clock, view);
  int slow = 100;
  QueryLayer db(clock, log, slow);
  EXPECT_FALSE(db.QuerySelect(S::SEL_Now));
  EXPECT_EQ(db.QueryInsert(S::INS_PlayLog, {kStamp, std::string("a"), std::string("b"), std::string("c")}), 0);
  ASSERT_EQ(view.Pane().size(), 2u);
  EXPECT_EQ(view.Pane()[0].text, "Database connection is not configured");
}

}  // namespace
}  // namespace korvex
