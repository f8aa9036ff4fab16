// Jobs on the database workers: whatever a job does, it ends with a result
// and leaves nothing behind that later barriers would wait for.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "base/log.h"
#include "base/operator_view.h"
#include "db/connection.h"
#include "db/query_layer.h"
#include "db/sqlite_database.h"
#include "schema_sqlite.h"
#include "support/fake_clock.h"
#include "support/posted_work.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

struct QueryLayerJobsTest : testing::TestWithParam<bool> {
  QueryLayerJobsTest() {
    connection.sqlitePath = dir.File("korvex.db");
    SqliteDatabase(connection.sqlitePath, clock, SqliteDatabase::OpenMode::Create).ExecuteScript(kSqliteSchema);
    db.Configure(MakeDatabase(connection, clock));
    db.SetServerTable("server");
    if (GetParam()) {
      db.StartWorkers(1, 16, [this] { return MakeDatabase(connection, clock); },
                      [this](std::function<void()> work) { posted.Post(std::move(work)); });
    }
  }
  ~QueryLayerJobsTest() override { db.StopWorkers(); }

  bool AllDone() { return posted.RunUntilDone(db); }
  bool Logged(const std::string& text) const {
    for (const PaneLine& line : view.Pane()) {
      if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  test::TempDir dir;
  DbConnection connection;
  test::FakeClock clock;
  OperatorView view;
  EventLog log{clock, view};
  int slowQuery = 0;
  QueryLayer db{clock, log, slowQuery};
  test::PostedWork posted;
};

// A job that throws ends as a failure: its caller hears nothing came of it,
// the log says why, and the barriers after it still fire.
TEST_P(QueryLayerJobsTest, AJobThatThrowsEndsAsAFailureAndLeavesNoTrace) {
  std::optional<std::optional<int>> got;
  ASSERT_TRUE(db.Submit<int>(
      0, [](DbWorker&) -> int { throw std::runtime_error("the job broke"); },
      [&got](std::optional<int> value) { got = value; }));
  ASSERT_TRUE(AllDone());
  ASSERT_TRUE(got.has_value()) << "the job's result was posted";
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(Logged("the job broke"));

  std::optional<int> later;
  ASSERT_TRUE(db.Submit<int>(0, [](DbWorker&) { return 7; }, [&later](std::optional<int> value) { later = value; }));
  ASSERT_TRUE(AllDone());
  EXPECT_EQ(later, 7);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWorkers, QueryLayerJobsTest, testing::Bool());

}  // namespace
}  // namespace korvex
