// What both native server engines promise alike, each against a real server
// (KORVEX_PG_CONNINFO, KORVEX_MARIADB; skipped without): the catalogue, value
// types, batches of reads and of writes, and what a lost, stalled or cut
// connection does to them.
#include "native_engine_test.h"

#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "catalogue_scenario.h"
#include "db/query_layer.h"
#include "db/write_behind.h"
#include "support/tcp_relay.h"

namespace korvex::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Kind = BatchWriteResult::Kind;

struct EngineNames {
  template <typename Engine>
  static std::string GetName(int) {
    return Engine::kName;
  }
};

using Engines = ::testing::Types<PgUnderTest, MariaUnderTest>;
TYPED_TEST_SUITE(NativeEngineTest, Engines, EngineNames);

TYPED_TEST(NativeEngineTest, EveryStatementRuns) {
  RunCatalogueScenarioOnServer(this->Open(), this->engine.Admin(), this->engine.Schema());
}

TYPED_TEST(NativeEngineTest, ValuesComeBackWithTheirTypesNullsAndEveryByte) {
  auto db = this->Open();
  Bytes everyByte;
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<uint8_t>(b));
  const std::string longText(300, 'x');
  const SqlTypes& t = TypeParam::kTypes;
  const std::string sql = fmt::format(
      "SELECT CAST(? AS {}) AS raw, CAST(NULL AS {}) AS no_raw, CAST(NULL AS {}) AS no_int, CAST(NULL AS {}) AS no_text, "
      "CAST(? AS {}) * 2 AS big, CAST(7 AS {}) AS small, 2.5 AS real_, CAST(0.25 AS {}) AS dbl, true AS yes, "
      "CAST('2026-12-16 10:20:30.25' AS {}) AS stamp, CAST(NULL AS {}) AS no_stamp, ? AS txt, ? AS longtxt, "
      "? AS unicode",
      t.bytes, t.nullBytes, t.integer, t.text, t.wide, t.narrow, t.real, t.stamp, t.nullStamp);
  const ResultSet row = db->Select(
      sql, {everyByte, int64_t{2000000000}, std::string("it's ? \"q\""), longText, std::string("\xd0\x96")});
  ASSERT_EQ(row.RowCount(), 1u);
  EXPECT_EQ(row.AsBytes("raw"), everyByte);
  EXPECT_TRUE(row.IsNull("no_raw"));
  EXPECT_TRUE(row.IsNull("no_int"));
  EXPECT_TRUE(row.IsNull("no_text"));
  EXPECT_EQ(row.AsInteger("big"), 4000000000);
  EXPECT_EQ(row.AsInteger("small"), 7);
  EXPECT_DOUBLE_EQ(row.AsFloat("real_"), 2.5);
  EXPECT_DOUBLE_EQ(row.AsFloat("dbl"), 0.25);
  EXPECT_EQ(row.AsInteger("yes"), 1);
  const LocalDateTime stamp = row.AsDateTime("stamp");
  EXPECT_EQ(stamp.year, 2026);
  EXPECT_EQ(stamp.second, 30);
  EXPECT_EQ(stamp.millisecond, 250);
  EXPECT_TRUE(row.IsNull("no_stamp"));
  EXPECT_EQ(row.AsText("txt"), "it's ? \"q\"");
  EXPECT_EQ(row.AsText("longtxt"), longText);
  EXPECT_EQ(row.AsText("unicode"), "\xd0\x96");
  EXPECT_THROW(db->Select("SELECT ? AS one", {}), DbError) << "a placeholder without its value";
}

TYPED_TEST(NativeEngineTest, ABatchOfReadsWithFailingOnesAnswersEveryOther) {
  auto db = this->Open();
  db->Execute(kInsertLedger, Ledger(1));
  const std::string good = "SELECT note FROM ledger WHERE id = ?";
  const std::string bad = "SELECT note FROM no_such_table WHERE id = ?";
  const DbParams one{int64_t{1}}, two{int64_t{2}}, none{};
  // Failures first, last and between: what follows one must still be answered.
  const std::vector<BatchRead> reads{{&bad, &one},  {&good, &one}, {&bad, &one},  {&good, &two},
                                     {&good, &one}, {&good, &none}, {&good, &one}, {&bad, &two}};
  const std::vector<BatchReadResult> results = db->SelectMany(reads);
  ASSERT_EQ(results.size(), reads.size());
  for (const size_t i : {0, 2, 7}) {
    ASSERT_TRUE(results[i].error) << i;
    EXPECT_FALSE(results[i].rows) << i;
    EXPECT_EQ(results[i].error->Kind(), DbFailure::Statement) << i;
    EXPECT_THAT(results[i].error->what(), HasSubstr("no_such_table")) << i;
  }
  for (const size_t i : {1, 4, 6}) {
    ASSERT_TRUE(results[i].rows) << i;
    EXPECT_EQ(results[i].rows->AsText("note"), "row 1") << i;
  }
  ASSERT_TRUE(results[3].rows);
  EXPECT_TRUE(results[3].rows->IsEmpty());
  ASSERT_TRUE(results[5].error) << "a placeholder without its value";
  EXPECT_THAT(results[5].error->what(), HasSubstr("1 placeholder(s) for 0 value(s)"));

  // The server ends the idle session: the next batch finds it gone before sending and goes on a new one.
  ASSERT_TRUE(this->engine.EndSession(TypeParam::SessionOf(*db)));
  const std::vector<BatchReadResult> again = db->SelectMany(reads);
  ASSERT_TRUE(again[1].rows);
  EXPECT_EQ(again[1].rows->AsText("note"), "row 1");
  EXPECT_TRUE(again[2].error);
}

// The link stops answering under a batch of reads: the wait ends at its
// limit and, reads having no effect, they go once more on a new connection.
TYPED_TEST(NativeEngineTest, ReadsALinkLeftUnansweredGoOnceMoreOnANewConnection) {
  TcpRelay relay(this->engine.Port());
  auto db = this->Open(this->ViaRelay(relay), TypeParam::Hasty());
  ASSERT_EQ(db->Execute(kInsertLedger, Ledger(1)), 1);
  const int64_t first = TypeParam::SessionOf(*db);
  relay.Stop();
  const std::string read = "SELECT note FROM ledger WHERE id = ?";
  const DbParams one{int64_t{1}};
  const std::vector<BatchRead> reads{{&read, &one}, {&read, &one}};
  for (const BatchReadResult& result : db->SelectMany(reads)) {
    ASSERT_TRUE(result.rows) << (result.error ? result.error->what() : "");
    EXPECT_EQ(result.rows->AsText("note"), "row 1");
  }
  EXPECT_NE(TypeParam::SessionOf(*db), first);
}

// One failing record stops the batch; the writer runs it again without it,
// so the others commit once each and it alone carries the error.
TYPED_TEST(NativeEngineTest, AFailingRecordInABatchFailsAlone) {
  auto direct = this->Open();
  direct->Execute(kInsertLedger, Ledger(2));  // the duplicate to come
  const std::vector<DbParams> params{Ledger(1), Ledger(2), Ledger(3)};
  const BatchWriteResult failed = direct->RunBatch(LedgerWrites(params));
  EXPECT_EQ(failed.kind, Kind::Failed);
  EXPECT_EQ(failed.failedAt, 1u);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->Kind(), DbFailure::Statement);
  EXPECT_THAT(failed.error->what(), HasSubstr(TypeParam::kDuplicateKey));
  EXPECT_EQ(this->LedgerRows(), 1) << "the whole batch was rolled back";
  EXPECT_EQ(direct->Execute(kInsertLedger, Ledger(9)), 1) << "and the connection is usable";

  WriteBehind writer(this->Open(), this->clock, [] {});
  writer.Queue(kInsertLedger, Ledger(1));
  writer.Queue(kInsertLedger, Ledger(2));
  writer.Queue("INSERT INTO no_such_table VALUES (?)", {int64_t{1}});
  const uint64_t last = writer.Queue(kInsertLedger, Ledger(3));
  ASSERT_TRUE(writer.WaitFor(last, 30s));
  const std::vector<WriteOutcome> outcomes = writer.TakeOutcomes();
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0].error, "");
  EXPECT_EQ(outcomes[0].count, 1);
  EXPECT_THAT(outcomes[1].error, HasSubstr(TypeParam::kDuplicateKey));
  EXPECT_THAT(outcomes[2].error, HasSubstr("no_such_table"));
  EXPECT_EQ(outcomes[3].error, "");
  EXPECT_EQ(outcomes[3].count, 1);
  EXPECT_EQ(this->LedgerRows(), 4) << "2 and 9 before, 1 and 3 now";
}

// Where the connection goes decides what happens to the batch: found gone
// before sending, it goes on a new connection; ended by the server inside the
// transaction, it was rolled back and runs once more; gone after the COMMIT
// was applied, the new connection learns it committed. Each record applied once.
TYPED_TEST(NativeEngineTest, ABatchWhoseConnectionGoesIsAppliedExactlyOnce) {
  auto engine = this->Open();
  typename TypeParam::Db& db = *engine;
  WriteBehind writer(std::move(engine), this->clock, [] {});
  const auto runBatch = [&](int first) {
    const uint64_t a = writer.Queue(kInsertLedger, Ledger(first));
    const uint64_t b = writer.Queue(kInsertLedger, Ledger(first + 1));
    EXPECT_TRUE(writer.WaitFor(b, 60s));
    std::vector<WriteOutcome> outcomes = writer.TakeOutcomes();
    EXPECT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes.front().ticket, a);
    return outcomes;
  };
  ASSERT_EQ(runBatch(1)[0].error, "");  // connected

  {
    SCOPED_TRACE("the server ended the idle connection");
    ASSERT_TRUE(this->engine.EndSession(TypeParam::SessionOf(db)));
    const std::vector<WriteOutcome> outcomes = runBatch(10);
    EXPECT_EQ(outcomes[0].error, "");
    EXPECT_EQ(outcomes[1].error, "");
    EXPECT_THAT(outcomes[0].lost, HasSubstr("found closed before sending"));
    EXPECT_EQ(this->LedgerRows(10, 11), 2);
  }
  {
    SCOPED_TRACE("the server ended it while a record waited for a lock");
    auto holder = this->Open();
    TypeParam::HoldTable(*holder, "ledger");
    TypeParam::OnBatchUnderway(db, [&] {
      TypeParam::OnBatchUnderway(db, nullptr);
      const int64_t session = TypeParam::SessionOf(db);
      for (int i = 0; i < 100 && !this->engine.WaitsOnLock(session); ++i) usleep(20000);
      EXPECT_TRUE(this->engine.EndSession(session));
      TypeParam::ReleaseTable(*holder);
    });
    const std::vector<WriteOutcome> outcomes = runBatch(20);
    EXPECT_EQ(outcomes[0].error, "");
    EXPECT_EQ(outcomes[1].error, "");
    EXPECT_THAT(outcomes[0].lost, HasSubstr(TypeParam::kEndedInTransaction));
    EXPECT_EQ(this->LedgerRows(20, 21), 2);
  }
  {
    SCOPED_TRACE("the link broke after the server had committed");
    auto holder = this->Open();
    TypeParam::HoldTable(*holder, "ledger");
    TypeParam::OnBatchUnderway(db, [&] {
      TypeParam::OnBatchUnderway(db, nullptr);
      TypeParam::ReleaseTable(*holder);  // the records run and commit only now, their answers unread
      for (int i = 0; i < 250 && this->LedgerRows(30, 31) < 2; ++i) usleep(20000);
      db.BreakLink();
    });
    const std::vector<WriteOutcome> outcomes = runBatch(30);
    EXPECT_EQ(outcomes[0].error, "");
    EXPECT_EQ(outcomes[1].error, "");
    EXPECT_FALSE(outcomes[0].unknown);
    EXPECT_THAT(outcomes[0].lost, HasSubstr("its transaction committed"));
    EXPECT_EQ(this->LedgerRows(30, 31), 2) << "not run twice";
  }
  EXPECT_EQ(this->LedgerRows(), 8);
  if constexpr (TypeParam::kMarksBatches) {
    EXPECT_EQ(this->engine.Count("SELECT COUNT(*) FROM korvex_batch_mark"), 1) << "one row for the writer";
  }
}

// A statement a connection has never run is prepared first, and preparing
// it may wait for the table's lock like running it does: the statement time
// limit must hold from its first use, and the connection goes on.
TYPED_TEST(NativeEngineTest, AStatementOnALockedTableGivesUpInTime) {
  auto holder = this->Open();
  TypeParam::HoldTable(*holder, "user_auth");
  auto reader = this->Open();
  const auto start = std::chrono::steady_clock::now();
  try {
    reader->Select("SELECT account FROM user_auth WHERE account = ?", {std::string("alice")});
    ADD_FAILURE() << "the read ran on a locked table";
  } catch (const DbError& e) {
    EXPECT_THAT(e.what(), ::testing::ContainsRegex(TypeParam::kTimedOut));
    EXPECT_EQ(e.Kind(), DbFailure::Statement);
  }
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  TypeParam::ReleaseTable(*holder);
  EXPECT_LT(waited, 8.0);
  EXPECT_EQ(reader->Select("SELECT COUNT(*) FROM user_auth", {}).AsIntegerAt(0), 0) << "the connection goes on";
}

// Another thread cuts a statement that waits on a locked row: the call ends
// at once as a lost connection, long before any of its limits, and the next
// one connects anew.
TYPED_TEST(NativeEngineTest, AStatementStuckOnALockedRowIsCutFromAnotherThread) {
  auto holder = this->Open();
  holder->Execute(kInsertLedger, Ledger(1));
  holder->Begin();
  holder->Execute("UPDATE ledger SET note = 'held' WHERE id = 1", {});
  auto db = this->Open(this->engine.Connection(), TypeParam::Patient());
  ASSERT_EQ(db->Select("SELECT 1", {}).AsIntegerAt(0), 1);
  const int64_t session = TypeParam::SessionOf(*db);
  std::thread cutter([&] {
    for (int i = 0; i < 500 && !this->engine.WaitsOnLock(session); ++i) usleep(20000);
    db->Interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    db->Execute("UPDATE ledger SET note = 'mine' WHERE id = 1", {});
    ADD_FAILURE() << "the update ran past a held row lock";
  } catch (const DbError& e) {
    EXPECT_EQ(e.Kind(), DbFailure::ConnectionLost) << e.what();
  }
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cutter.join();
  EXPECT_LT(waited, 20.0) << "cut well before the 60 s limits";
  holder->Rollback();
  EXPECT_EQ(db->Execute("UPDATE ledger SET note = 'mine' WHERE id = 1", {}), 1) << "usable on a new connection";
  EXPECT_NE(TypeParam::SessionOf(*db), session);
}

TYPED_TEST(NativeEngineTest, TheSecretNeverAppearsInAnError) {
  const std::string wrong = "Wr0ngSecretValue";
  QueryLayer db(this->clock, this->log, this->slowQuery);
  db.Configure(this->Open(
      WithConnectionValue(this->engine.Connection(), "password=", wrong, TypeParam::kSeparator)));
  EXPECT_FALSE(db.QuerySelect(StatementId::SEL_Now));
  ASSERT_EQ(this->view.Pane().size(), 1u);
  EXPECT_THAT(this->view.Pane()[0].text, HasSubstr("korvex"));  // the server names the user it refused
  EXPECT_THAT(this->view.Pane()[0].text, Not(HasSubstr(wrong)));
}

}  // namespace
}  // namespace korvex::test
