// The writer: records run in the order they were queued, committed in
// batches; one failing statement fails alone; a lost connection runs the batch
// again on a new one; an unreachable server fails a batch at once; what is
// queued at the end still runs. Then the query layer over it: a client's
// writes are its until taken back, a read waits for the writes on its account
// (by name or by uid) and no others, a waited write sees the writes before it.
#include "db/write_behind.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "db/query_layer.h"
#include "db/sqlite_database.h"
#include "schema_sqlite.h"
#include "support/controlled_database.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using S = StatementId;

// A database file with the accounts alice (uid 1) and bob (uid 2).
struct DatabaseFile {
  DatabaseFile() {
    SqliteDatabase creator(path, clock, SqliteDatabase::OpenMode::Create);
    creator.ExecuteScript(kSqliteSchema);
    for (const char* account : {"alice", "bob"}) {
      creator.Execute(StatementText(S::INS_Auth, Dialect::Sqlite, ""), {std::string(account), Bytes{1}, std::string()});
      creator.Execute(StatementText(S::INS_Account, Dialect::Sqlite, ""), {std::string(account)});
    }
  }

  // An engine for the writer, steered through `engine`.
  std::unique_ptr<Database> WriterEngine() {
    auto controlled = std::make_unique<test::ControlledDatabase>(std::make_unique<SqliteDatabase>(path, clock));
    engine = controlled.get();
    return controlled;
  }

  ResultSet Read(const std::string& sql, const DbParams& params = {}) {
    SqliteDatabase reader(path, clock);
    return reader.Select(sql, params);
  }

  test::TempDir dir;
  std::string path = dir.File("korvex.db");
  test::FakeClock clock;  // never moved while a writer runs
  test::ControlledDatabase* engine = nullptr;
};

const std::string kInsert = StatementText(S::INS_PlayLog, Dialect::Sqlite, "");

DbParams Grant(const std::string& account) { return {account, std::string("10.0.0.1"), std::string()}; }

// Until `done` holds; false after 10 s.
template <typename Done>
bool Eventually(Done done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(WriteBehind, RunsRecordsInQueueOrderCommittedInBatches) {
  DatabaseFile f;
  auto engine = f.WriterEngine();
  f.engine->Hold();
  std::atomic<int> told{0};
  WriteBehind writer(std::move(engine), f.clock, [&] { ++told; });
  for (uint64_t i = 0; i < 600; ++i) EXPECT_EQ(writer.Queue(kInsert, Grant("a" + std::to_string(i))), i + 1);
  f.engine->Release();
  ASSERT_TRUE(writer.WaitFor(600, 30s));

  const std::vector<WriteOutcome> outcomes = writer.TakeOutcomes();
  ASSERT_EQ(outcomes.size(), 600u);
  for (uint64_t i = 0; i < 600; ++i) {
    EXPECT_EQ(outcomes[i].ticket, i + 1);
    EXPECT_EQ(outcomes[i].count, 1);
    EXPECT_EQ(outcomes[i].error, "");
  }
  const ResultSet rows = f.Read("SELECT account FROM korvex_log ORDER BY rowid");
  ASSERT_EQ(rows.RowCount(), 600u);
  ResultSet cursor = rows;
  for (int i = 0; i < 600; ++i, cursor.Next()) ASSERT_EQ(cursor.AsText("account"), "a" + std::to_string(i));
  // Whatever came in while the first batch waited went in batches of at most 256.
  EXPECT_GE(f.engine->Transactions(), 3);
  EXPECT_LE(f.engine->Transactions(), 4);
  EXPECT_GE(told.load(), 1);
}

TEST(WriteBehind, AFailingStatementFailsAloneAndTheRestOfItsBatchCommits) {
  DatabaseFile f;
  auto engine = f.WriterEngine();
  f.engine->Hold();
  WriteBehind writer(std::move(engine), f.clock, [] {});
  writer.Queue(kInsert, Grant("first"));
  ASSERT_TRUE(Eventually([&] { return f.engine->Arrivals() > 0; }));  // the writer waits on it
  writer.Queue(kInsert, Grant("before"));
  writer.Queue("INSERT INTO no_such_table VALUES (?)", {int64_t{1}});
  writer.Queue(kInsert, Grant("after"));
  f.engine->Release();
  ASSERT_TRUE(writer.WaitFor(4, 30s));

  const std::vector<WriteOutcome> outcomes = writer.TakeOutcomes();
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0].error, "");
  EXPECT_EQ(outcomes[1].error, "");
  EXPECT_THAT(outcomes[2].error, HasSubstr("no_such_table"));
  EXPECT_EQ(outcomes[3].error, "");
  EXPECT_EQ(f.Read("SELECT COUNT(*) FROM korvex_log").AsIntegerAt(0), 3);
}

TEST(WriteBehind, ABatchThatLosesItsConnectionRunsOnceMoreOnANewOne) {
  DatabaseFile f;
  auto engine = f.WriterEngine();
  f.engine->Hold();
  f.engine->LoseConnections(1);
  WriteBehind writer(std::move(engine), f.clock, [] {});
  for (const char* account : {"a", "b", "c"}) writer.Queue(kInsert, Grant(account));
  f.engine->Release();
  ASSERT_TRUE(writer.WaitFor(3, 30s));

  const std::vector<WriteOutcome> outcomes = writer.TakeOutcomes();
  ASSERT_EQ(outcomes.size(), 3u);
  int lost = 0;
  for (const WriteOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.error, "");
    lost += outcome.lost == "Connection lost";
  }
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(f.Read("SELECT COUNT(*) FROM korvex_log").AsIntegerAt(0), 3) << "each record once";
}

TEST(WriteBehind, AnUnreachableServerFailsTheBatchAtOnce) {
  DatabaseFile f;
  auto engine = f.WriterEngine();
  f.engine->Hold();
  f.engine->SetDown(true);
  WriteBehind writer(std::move(engine), f.clock, [] {});
  writer.Queue(kInsert, Grant("first"));
  ASSERT_TRUE(Eventually([&] { return f.engine->Arrivals() > 0; }));
  for (int i = 0; i < 5; ++i) writer.Queue(kInsert, Grant("later"));
  f.engine->Release();
  ASSERT_TRUE(writer.WaitFor(6, 30s));
  for (const WriteOutcome& outcome : writer.TakeOutcomes()) EXPECT_EQ(outcome.error, "Server is down");
  EXPECT_EQ(f.engine->Arrivals(), 2) << "one attempt per batch, not one per record";

  f.engine->SetDown(false);
  writer.Queue(kInsert, Grant("back"));
  ASSERT_TRUE(writer.WaitFor(7, 30s));
  EXPECT_THAT(writer.TakeOutcomes(), ElementsAre(::testing::Field(&WriteOutcome::error, "")));
}

TEST(WriteBehind, WhatIsQueuedWhenItStopsStillRuns) {
  DatabaseFile f;
  {
    WriteBehind writer(f.WriterEngine(), f.clock, [] {});
    for (int i = 0; i < 300; ++i) writer.Queue(kInsert, Grant("late"));
  }
  EXPECT_EQ(f.Read("SELECT COUNT(*) FROM korvex_log").AsIntegerAt(0), 300);
}

// The query layer with a writer: the main connection and the writer's are two
// connections to one file.
struct LayerWithWriter {
  LayerWithWriter() {
    db.Configure(std::make_unique<SqliteDatabase>(f.path, f.clock));
    db.SetServerTable("server");
    db.StartWriter(f.WriterEngine(), [this] { ++wakes; });
    db.SetWritesDoneListener([this] { ++listened; });
  }
  ~LayerWithWriter() {
    f.engine->Release();
    db.StopWriter();
  }

  // Takes outcomes, as the main loop does when woken, until `slot`'s writes are done.
  bool DoneFor(int slot) {
    return Eventually([&] {
      db.TakeWriterOutcomes();
      return !db.Owns(slot);
    });
  }

  // Opens the writer's engine after a while, from another thread.
  std::thread ReleaseLater() {
    return std::thread([this] {
      std::this_thread::sleep_for(100ms);
      f.engine->Release();
    });
  }

  DatabaseFile f;
  OperatorView view;
  EventLog log{f.clock, view};
  int slowQuery = 100;
  ServiceStats stats;
  QueryLayer db{f.clock, log, slowQuery, &stats};
  std::atomic<int> wakes{0};
  int listened = 0;
};

TEST(QueryLayerWithWriter, AClientOwnsItsQueuedWritesUntilTheirOutcomesAreTaken) {
  LayerWithWriter l;
  l.f.engine->Hold();
  l.db.QueueWrite(S::UPD_Login, {int64_t{1}, std::string("10.0.0.9"), int64_t{1}}, 7);
  l.db.QueueWrite(S::INS_PlayLog, Grant("alice"), 7);
  EXPECT_TRUE(l.db.Owns(7));
  EXPECT_FALSE(l.db.Owns(8));
  EXPECT_EQ(l.f.Read("SELECT COUNT(*) FROM korvex_log").AsIntegerAt(0), 0) << "queued, not run here";
  l.f.engine->Release();
  ASSERT_TRUE(l.DoneFor(7));
  EXPECT_GE(l.wakes.load(), 1);
  EXPECT_GE(l.listened, 1);
  EXPECT_EQ(l.f.Read("SELECT last_ip FROM user_account WHERE uid = 1").AsText("last_ip"), "10.0.0.9");
  EXPECT_EQ(l.f.Read("SELECT COUNT(*) FROM korvex_log").AsIntegerAt(0), 1);
  EXPECT_TRUE(l.view.Pane().empty());
  // Counted under their own statements, as if run here.
  EXPECT_EQ(l.stats.statements[static_cast<size_t>(S::UPD_Login)].Read().count, 1u);
  EXPECT_EQ(l.stats.statements[static_cast<size_t>(S::INS_PlayLog)].Read().count, 1u);
}

TEST(QueryLayerWithWriter, FailedWritesAreLoggedOnTheMainThreadInOrder) {
  LayerWithWriter l;
  l.f.engine->SetDown(true);
  l.db.QueueWrite(S::UPD_LogoutUid, {int64_t{1}}, 3);
  l.db.QueueWrite(S::UPD_LogoutAccount, {std::string("bob")}, 3);
  ASSERT_TRUE(l.DoneFor(3));
  ASSERT_EQ(l.view.Pane().size(), 2u);
  EXPECT_EQ(l.stats.statementFailures[static_cast<size_t>(S::UPD_LogoutUid)].load(), 1u);
  EXPECT_EQ(l.stats.databaseUp.load(), 0);
  for (const PaneLine& line : l.view.Pane()) {
    EXPECT_EQ(line.colour, kRed);
    EXPECT_EQ(line.text, "Server is down");
  }
  EXPECT_FALSE(l.db.Probe().Running) << "failed writes leave the probe alone";
}

TEST(QueryLayerWithWriter, AReadWaitsForTheQueuedWritesOnItsAccountAndNoOthers) {
  LayerWithWriter l;
  l.f.engine->Hold();
  l.db.QueueWrite(S::UPD_Md5Password, {std::string("salted"), std::string("alice")}, 3);

  ASSERT_TRUE(l.db.QuerySelect(S::SEL_Account, {std::string("bob")}));
  EXPECT_TRUE(l.db.Owns(3)) << "bob's read went ahead of alice's write";

  std::thread release = l.ReleaseLater();
  ASSERT_TRUE(l.db.QuerySelect(S::SEL_Account, {std::string("alice")}));
  release.join();
  EXPECT_EQ(l.db.Result().AsText("md5password"), "salted");
  EXPECT_FALSE(l.db.Owns(3));
  EXPECT_TRUE(l.view.Pane().empty());
}

TEST(QueryLayerWithWriter, AReadByNameWaitsForAQueuedWriteOnItsUid) {
  LayerWithWriter l;
  l.f.engine->Hold();
  l.db.QueueWrite(S::UPD_BlockFlag, {int64_t{1}, int64_t{1}});  // alice's uid, as a world server names her
  std::thread release = l.ReleaseLater();
  ASSERT_TRUE(l.db.QuerySelect(S::SEL_Account, {std::string("alice")}));
  release.join();
  EXPECT_EQ(l.db.Result().AsInteger("block_flag"), 1);
}

TEST(QueryLayerWithWriter, AWaitedWriteSeesTheWritesQueuedBeforeIt) {
  LayerWithWriter l;
  l.db.QueueWrite(S::UPD_GuardPenalty, {std::string("10.0.0.9"), std::string(""), int64_t{5}, int64_t{1}});
  EXPECT_EQ(l.db.QueryUpdate(S::UPD_ForgiveCheaters, {}, true, "Forgive all"), 1);
  EXPECT_EQ(l.db.QueryInsert(S::INS_PlayLog, Grant("alice")), 1);
  std::vector<std::string> lines;
  for (const PaneLine& line : l.view.Pane()) lines.push_back(line.text);
  EXPECT_THAT(lines, ElementsAre("Forgive all: 1 row(s) affected"));
}

}  // namespace
}  // namespace korvex
