// The writer: records run in the order they were queued, committed in
// batches; one failing statement fails alone; a lost connection runs the batch
// again on a new one; an unreachable server fails a batch at once; what is
// queued at the end still runs. Then the query layer over it: a client's
// writes are its until taken back, a read waits for the writes on its account
// (by name or by uid) and no others, a waited write sees the writes before it.
#include "db/write_behind.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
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

// The play-log row's values with its time, as a caller that runs it itself gives them.
DbParams Grant(const std::string& account) {
  return {std::string("2026-12-16 10:20:30"), account, std::string("10.0.0.1"), std::string()};
}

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

// A record queued without a wake runs once Wake is called, and a WaitFor
// for it wakes the writer itself rather than wait out its limit.
TEST(WriteBehind, ARecordQueuedWithoutAWakeRunsOnceWokenOrWaitedFor) {
  DatabaseFile f;
  WriteBehind writer(f.WriterEngine(), f.clock, [] {});
  // An idle writer sleeps: a record queued then without a wake finds it asleep.
  const auto idle = [] { std::this_thread::sleep_for(100ms); };
  idle();
  const uint64_t waited = writer.Queue(kInsert, Grant("waited"), false, false);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(writer.WaitFor(waited, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  idle();
  const uint64_t woken = writer.Queue(kInsert, Grant("woken"), false, false);
  writer.Wake();
  EXPECT_TRUE(Eventually([&] { return writer.Depth() == 0; }));
  ASSERT_TRUE(writer.WaitFor(woken, 0ms)) << "done without a wait of its own";
  EXPECT_EQ(f.Read("SELECT account FROM korvex_log ORDER BY rowid").RowCount(), 2u);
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

const std::string kPenalty = StatementText(S::UPD_GuardPenalty, Dialect::Sqlite, "");

DbParams Penalty(int64_t points, int64_t uid) { return {std::string("10.0.0.9"), std::string(), points, uid}; }

// Where the link breaks decides whether a write may run again: before COMMIT
// the server rolled it back; during COMMIT it may have applied it, and a
// penalty run twice would count twice.
TEST(WriteBehind, AWriteRunsAgainOnlyWhenTheServerCertainlyDidNotApplyIt) {
  struct Case {
    const char* name;
    int loseStatements;
    int loseCommits;
    bool failingRecord;         // a failing statement between the two: the others run again without it
    std::vector<bool> unknown;  // per outcome
    size_t lostBeforeCommit;    // outcomes that report a connection lost before COMMIT
  };
  const Case cases[] = {
      {"the batch's COMMIT applied, then the link broke", 0, 1, false, {true, true}, 0},
      {"the link broke before the batch's COMMIT", 1, 0, false, {false, false}, 1},
      {"run again without the failing record: that COMMIT applied, then the link broke", 0, 1, true,
       {true, false, true}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DatabaseFile f;
    auto engine = f.WriterEngine();
    f.engine->Hold();
    f.engine->LoseConnections(c.loseStatements);
    f.engine->LoseCommits(c.loseCommits);
    WriteBehind writer(std::move(engine), f.clock, [] {});
    // Queued while the writer waits in a checkpoint: one batch.
    writer.RequestCheckpoint();
    ASSERT_TRUE(Eventually([&] { return f.engine->Arrivals() > 0; }));
    writer.Queue(kPenalty, Penalty(5, 1));
    if (c.failingRecord) writer.Queue("UPDATE no_such_table SET x = ?", {int64_t{1}});
    const uint64_t last = writer.Queue(kPenalty, Penalty(3, 2));
    f.engine->Release();
    ASSERT_TRUE(writer.WaitFor(last, 30s));

    EXPECT_EQ(f.Read("SELECT cheat FROM user_account WHERE uid = 1").AsIntegerAt(0), 5) << "alice's penalty once";
    EXPECT_EQ(f.Read("SELECT cheat FROM user_account WHERE uid = 2").AsIntegerAt(0), 3) << "bob's penalty once";
    const std::vector<WriteOutcome> outcomes = writer.TakeOutcomes();
    ASSERT_EQ(outcomes.size(), c.unknown.size());
    size_t lost = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
      EXPECT_EQ(outcomes[i].unknown, c.unknown[i]) << "outcome " << i;
      const bool failing = c.failingRecord && i == 1;
      const std::string expected = c.unknown[i] ? "Connection lost during commit" : failing ? "no_such_table" : "";
      EXPECT_THAT(outcomes[i].error,
                  expected.empty() ? ::testing::Matcher<std::string>(::testing::IsEmpty()) : HasSubstr(expected))
          << "outcome " << i;
      lost += !outcomes[i].lost.empty();
    }
    EXPECT_EQ(lost, c.lostBeforeCommit);
  }
}

TEST(WriteBehind, QueueRefusesPastItsCapacityInsteadOfWaiting) {
  DatabaseFile f;
  auto engine = f.WriterEngine();
  f.engine->Hold();
  ServiceStats stats;
  WriteBehind writer(
      std::move(engine), f.clock, [] {}, &stats, 3);
  EXPECT_EQ(writer.Queue(kInsert, Grant("a")), 1u);
  ASSERT_TRUE(Eventually([&] { return f.engine->Arrivals() > 0; }));  // running, held
  EXPECT_EQ(writer.Queue(kInsert, Grant("b")), 2u);
  EXPECT_EQ(writer.Queue(kInsert, Grant("c")), 3u);
  EXPECT_EQ(writer.Queue(kInsert, Grant("refused")), 0u);
  EXPECT_EQ(writer.Depth(), 3u);
  EXPECT_EQ(stats.writerQueueDepth.load(), 3);

  f.engine->Release();
  ASSERT_TRUE(writer.WaitFor(3, 30s));
  EXPECT_EQ(writer.Depth(), 0u);
  EXPECT_EQ(stats.writerQueueDepth.load(), 0);
  EXPECT_GE(stats.dbCommit.Read().count, 1u);
  EXPECT_EQ(writer.Queue(kInsert, Grant("d")), 4u) << "a refused record takes no ticket";
  ASSERT_TRUE(writer.WaitFor(4, 30s));
  EXPECT_EQ(f.Read("SELECT COUNT(*) FROM korvex_log WHERE account = 'refused'").AsIntegerAt(0), 0);
  EXPECT_EQ(f.Read("SELECT COUNT(*) FROM korvex_log").AsIntegerAt(0), 4);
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

// A term's fence as the server would run it, in SQLite: it fails (an integer
// overflow) unless the term row still holds the writer's epoch.
TermFence FenceOf(int64_t epoch) {
  return {"SELECT CASE WHEN (SELECT epoch FROM term) = ? THEN 1 ELSE abs(-9223372036854775807 - 1) END",
          {epoch}};
}

void CreateTerm(DatabaseFile& f, int64_t epoch) {
  SqliteDatabase db(f.path, f.clock);
  db.Execute("CREATE TABLE term (epoch INTEGER NOT NULL)", {});
  db.Execute("INSERT INTO term VALUES (?)", {epoch});
}

// A write of a term the database no longer holds: the whole batch fails at
// its fence, nothing of it lands, and it is never run again (one transaction).
TEST(WriteBehind, ABatchOfATermThatIsOverFailsAtItsFenceAndIsNotRunAgain) {
  DatabaseFile f;
  CreateTerm(f, 7);
  auto engine = f.WriterEngine();
  WriteBehind writer(std::move(engine), f.clock, [] {});
  writer.BeginTerm(FenceOf(7));
  ASSERT_EQ(writer.Queue(kInsert, Grant("current")), 1u);
  ASSERT_TRUE(writer.WaitFor(1, 30s));
  EXPECT_EQ(writer.TakeOutcomes()[0].error, "");

  // The other daemon takes over while this one still has writes queued.
  SqliteDatabase(f.path, f.clock).Execute("UPDATE term SET epoch = 8", {});
  const int transactionsBefore = f.engine->Transactions();
  f.engine->Hold();
  writer.Queue(kInsert, Grant("old-1"));
  ASSERT_TRUE(Eventually([&] { return f.engine->Arrivals() > 0; }));
  writer.Queue(kInsert, Grant("old-2"));
  writer.Queue(kInsert, Grant("old-3"));
  f.engine->Release();
  ASSERT_TRUE(writer.WaitFor(4, 30s));
  const std::vector<WriteOutcome> outcomes = writer.TakeOutcomes();
  ASSERT_EQ(outcomes.size(), 3u);
  for (const WriteOutcome& outcome : outcomes) {
    EXPECT_TRUE(outcome.fenced);
    EXPECT_FALSE(outcome.unreachable);
    EXPECT_THAT(outcome.error, HasSubstr("refused this daemon's term"));
  }
  EXPECT_EQ(f.Read("SELECT COUNT(*) FROM korvex_log").AsIntegerAt(0), 1);
  EXPECT_LE(f.engine->Transactions() - transactionsBefore, 2) << "a fenced batch was run again";
}

// The term's fence does not shift what each record is told: a record that
// fails for its own sake fails alone, the others commit, with their counts.
TEST(WriteBehind, WithinATermAFailingRecordStillFailsAlone) {
  DatabaseFile f;
  CreateTerm(f, 3);
  WriteBehind writer(f.WriterEngine(), f.clock, [] {});
  writer.BeginTerm(FenceOf(3));
  f.engine->Hold();
  writer.Queue(kInsert, Grant("first"));
  ASSERT_TRUE(Eventually([&] { return f.engine->Arrivals() > 0; }));
  writer.Queue("INSERT INTO no_such_table VALUES (?)", {int64_t{1}});
  writer.Queue("UPDATE user_account SET cheat = 1 WHERE account = ?", {std::string("alice")});
  f.engine->Release();
  ASSERT_TRUE(writer.WaitFor(3, 30s));
  const std::vector<WriteOutcome> outcomes = writer.TakeOutcomes();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].error, "");
  EXPECT_THAT(outcomes[1].error, HasSubstr("no_such_table"));
  EXPECT_FALSE(outcomes[1].fenced);
  EXPECT_EQ(outcomes[2].error, "");
  EXPECT_EQ(outcomes[2].count, 1);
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
    if (f.engine) f.engine->Release();  // null once a test has stopped the writer itself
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
  l.db.QueueWrite(S::INS_PlayLog, {std::string("alice"), std::string("10.0.0.1"), std::string()}, 7);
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

TEST(QueryLayerWithWriter, AWriteOfUnknownOutcomeIsLoggedWithItsStatementSecretsMasked) {
  LayerWithWriter l;
  l.f.engine->Hold();
  l.f.engine->LoseCommits(1);
  l.db.Checkpoint();  // the writer's thread waits in it: the writes below make one batch
  ASSERT_TRUE(Eventually([&] { return l.f.engine->Arrivals() > 0; }));
  l.db.QueueWrite(S::UPD_GuardPenalty, Penalty(5, 1), 4);
  l.db.QueueWrite(S::UPD_Md5Password, {std::string("0badc0ffee"), std::string("alice")}, 4);
  l.f.engine->Release();
  ASSERT_TRUE(l.DoneFor(4));
  std::vector<std::string> lines;
  for (const PaneLine& line : l.view.Pane()) {
    EXPECT_EQ(line.colour, kRed);
    lines.push_back(line.text);
  }
  const std::string unknown =
      "Outcome unknown, the write may or may not have been applied (connection lost during its commit: Connection "
      "lost during commit): ";
  EXPECT_THAT(lines, ElementsAre(unknown + "UPDATE user_account SET last_ip = '10.0.0.9', hkey = '', cheat = cheat + 5 "
                                           "WHERE uid = 1",
                                 unknown + "UPDATE user_auth SET md5password = ***, password = X'00000000' WHERE "
                                           "account = 'alice'"));
  EXPECT_EQ(l.f.Read("SELECT cheat FROM user_account WHERE uid = 1").AsIntegerAt(0), 5);
}

TEST(QueryLayerWithWriter, AFullWriterRefusesTheWriteAndSaysSo) {
  DatabaseFile f;
  OperatorView view;
  EventLog log{f.clock, view};
  int slowQuery = 100;
  QueryLayer db{f.clock, log, slowQuery};
  db.Configure(std::make_unique<SqliteDatabase>(f.path, f.clock));
  auto engine = f.WriterEngine();
  f.engine->Hold();
  db.StartWriter(std::move(engine), [] {});
  // The layer's writer has the default capacity and reserve. Writes nobody's
  // reply waits for fill it up to the reserve, while it is held.
  constexpr size_t kOrdinary = WriteBehind::kDefaultCapacity - WriteBehind::kReplyReserve;
  for (size_t i = 0; i < kOrdinary; ++i) {
    ASSERT_TRUE(db.QueueWrite(S::UPD_LogoutAccount, {std::string("bob")}));
  }
  EXPECT_TRUE(view.Pane().empty());
  EXPECT_FALSE(db.QueueWrite(S::UPD_LogoutAccount, {std::string("carol")}));
  ASSERT_EQ(view.Pane().size(), 1u);
  EXPECT_EQ(view.Pane()[0].text,
            "Database writer full (3072 writes waiting), not written: UPDATE user_account SET last_logout = "
            "'2026-12-16 10:20:30' WHERE account = 'carol'");
  // A client's writes take the reserve, until that is full too.
  for (size_t i = kOrdinary; i < WriteBehind::kDefaultCapacity; ++i) {
    ASSERT_TRUE(db.QueueWrite(S::UPD_LogoutAccount, {std::string("bob")}, 3));
  }
  EXPECT_FALSE(db.QueueWrite(S::UPD_GuardPenalty, Penalty(5, 1), 2));
  EXPECT_FALSE(db.Owns(2)) << "nothing was queued for it";
  ASSERT_EQ(view.Pane().size(), 2u);
  EXPECT_EQ(view.Pane()[1].colour, kRed);
  EXPECT_EQ(view.Pane()[1].text,
            "Database writer full (4096 writes waiting), not written: UPDATE user_account SET last_ip = '10.0.0.9', "
            "hkey = '', cheat = cheat + 5 WHERE uid = 1");
  f.engine->Release();
  db.StopWriter();
  EXPECT_EQ(f.Read("SELECT cheat FROM user_account WHERE uid = 1").AsIntegerAt(0), 0);
}

// A stop with a writer that does not answer ends within its bound: what is
// queued is given up, the batch inside the engine fails at its next call once
// that returns, and one line names what was not written, by statement and
// count, without its values.
TEST(QueryLayerWithWriter, AStopWithAStuckWriterEndsWithinItsBoundAndNamesWhatWasLost) {
  LayerWithWriter l;
  l.f.engine->Hold();
  ASSERT_TRUE(l.db.QueueWrite(S::UPD_Login, {int64_t{1}, std::string("10.0.0.9"), int64_t{1}}, 5));
  ASSERT_TRUE(Eventually([&] { return l.f.engine->Arrivals() > 0; }));  // the batch is inside the engine
  for (const char* account : {"alice", "bob"}) l.db.QueueWrite(S::UPD_LogoutAccount, {std::string(account)});
  l.db.QueueWrite(S::UPD_GuardPenalty, Penalty(5, 1), 2);
  // The statement inside the engine answers only after the stop has given up.
  constexpr auto kBound = std::chrono::milliseconds(QueryLayer::kInFlightMs) + 1s;
  std::thread late([&] {
    std::this_thread::sleep_for(1500ms);
    l.f.engine->Release();
  });
  const auto start = std::chrono::steady_clock::now();
  l.db.StopWriter(kBound);
  const auto took = std::chrono::steady_clock::now() - start;
  late.join();
  l.f.engine = nullptr;  // went with the writer
  EXPECT_LT(took, kBound);
  EXPECT_GE(took, 1400ms) << "it waited for the statement inside the engine";
  ASSERT_FALSE(l.view.Pane().empty());
  EXPECT_EQ(l.view.Pane().back().text,
            "Database writer stopped: no time left after 6 s, 4 writes not written (UPD_GuardPenalty 1, "
            "UPD_Login 1, UPD_LogoutAccount 2)");
  EXPECT_EQ(l.view.Pane().back().colour, kRed);
  EXPECT_EQ(l.f.Read("SELECT last_world FROM user_account WHERE uid = 1").AsIntegerAt(0), 0);
}

// A daemon that stops serving ends its term: what is queued is not written,
// nor what comes later until the next term, and the log has one line by
// statement and count, without the values.
TEST(QueryLayerWithWriter, AnEndedTermWritesNothingQueuedAndSaysWhatByStatementAndCount) {
  LayerWithWriter l;
  CreateTerm(l.f, 1);
  l.db.BeginWriterTerm(FenceOf(1));
  l.f.engine->Hold();
  l.db.Checkpoint();  // the writer's thread waits in it
  ASSERT_TRUE(Eventually([&] { return l.f.engine->Arrivals() > 0; }));
  l.db.QueueWrite(S::UPD_Login, {int64_t{1}, std::string("10.0.0.9"), int64_t{1}}, 5);
  l.db.QueueWrite(S::UPD_LogoutAccount, {std::string("alice")});
  l.db.QueueWrite(S::UPD_LogoutAccount, {std::string("bob")});
  l.db.EndWriterTerm();
  l.db.QueueWrite(S::UPD_GuardPenalty, Penalty(5, 1), 2);  // after the end: not written either
  l.f.engine->Release();
  ASSERT_TRUE(l.DoneFor(5));
  ASSERT_TRUE(l.DoneFor(2));
  EXPECT_TRUE(l.db.TakeOwnerFailure(5)) << "the client's reply must not claim its write";
  std::vector<std::string> lines;
  for (const PaneLine& line : l.view.Pane()) lines.push_back(line.text);
  ASSERT_FALSE(lines.empty());
  const std::string all = fmt::format("{}", fmt::join(lines, "\n"));
  EXPECT_THAT(all, HasSubstr("UPD_Login 1"));
  EXPECT_THAT(all, HasSubstr("UPD_LogoutAccount 2"));
  EXPECT_THAT(all, HasSubstr("UPD_GuardPenalty 1"));
  EXPECT_THAT(all, HasSubstr("holds no term"));
  EXPECT_THAT(all, ::testing::Not(HasSubstr("10.0.0.9")));
  EXPECT_EQ(l.f.Read("SELECT COUNT(*) FROM user_account WHERE last_ip = '10.0.0.9' OR cheat <> 0 OR "
                     "last_logout <> '1900-01-01 00:00:00'")
                .AsIntegerAt(0),
            0);

  // The next term writes again.
  SqliteDatabase(l.f.path, l.f.clock).Execute("UPDATE term SET epoch = 2", {});
  l.db.BeginWriterTerm(FenceOf(2));
  l.db.QueueWrite(S::UPD_Login, {int64_t{1}, std::string("10.0.0.7"), int64_t{1}}, 6);
  ASSERT_TRUE(l.DoneFor(6));
  EXPECT_FALSE(l.db.TakeOwnerFailure(6));
  EXPECT_EQ(l.f.Read("SELECT last_ip FROM user_account WHERE uid = 1").AsText("last_ip"), "10.0.0.7");
}

// A logout and the same account's next login, queued into one batch while the
// writer is busy: each carries the time it was issued, not the time the batch
// ran, so the account reads as logged in afterwards.
TEST(QueryLayerWithWriter, ALogoutAndTheNextLoginInOneBatchKeepTheirOrderInTime) {
  LayerWithWriter l;
  l.f.engine->Hold();
  l.db.Checkpoint();  // the writer's thread waits in it: the writes below make one batch
  ASSERT_TRUE(Eventually([&] { return l.f.engine->Arrivals() > 0; }));
  l.db.QueueWrite(S::UPD_LogoutAccount, {std::string("alice")});
  l.f.clock.AdvanceTime(1000);  // the writer reads the clock only once released
  l.db.QueueWrite(S::UPD_Login, {int64_t{1}, std::string("10.0.0.9"), int64_t{1}}, 5);
  l.f.engine->Release();
  ASSERT_TRUE(l.DoneFor(5));
  const ResultSet row =
      l.f.Read("SELECT last_login, last_logout, last_login > last_logout AS online FROM user_account WHERE uid = 1");
  EXPECT_EQ(row.AsText("last_logout"), "2026-12-16 10:20:30");
  EXPECT_EQ(row.AsText("last_login"), "2026-12-16 10:20:31");
  EXPECT_EQ(row.AsInteger("online"), 1);
  EXPECT_EQ(l.f.engine->Transactions(), 1) << "one batch";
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
