// A query layer over a fresh SQLite database with the shipped schema, a fake
// clock and a log whose pane lines the test reads back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/operator_view.h"
#include "base/service_stats.h"
#include "db/query_layer.h"
#include "db/sqlite_database.h"
#include "support/fake_clock.h"

namespace korvex::test {

// Wraps an engine: each statement takes `costMs` of fake time, while `down`
// is set every statement fails as an unreachable server would, and the next
// `lostConnections` statements fail as on a connection the server dropped.
class ScriptedDatabase final : public Database {
 public:
  ScriptedDatabase(std::unique_ptr<Database> inner, FakeClock& clock) : inner_(std::move(inner)), clock_(clock) {}

  Dialect SqlDialect() const override { return inner_->SqlDialect(); }
  ResultSet Select(const std::string& sql, const DbParams& params) override;
  int64_t Execute(const std::string& sql, const DbParams& params) override;
  void Close() override;
  void Begin() override { inner_->Begin(); }
  void Commit() override { inner_->Commit(); }
  void Rollback() override { inner_->Rollback(); }

  uint32_t costMs = 0;
  bool down = false;
  int lostConnections = 0;
  int closes = 0;
  std::vector<std::string> statements;  // every text run, in order

 private:
  void Fail();

  std::unique_ptr<Database> inner_;
  FakeClock& clock_;
};

struct DbHarness {
  DbHarness();  // in-memory SQLite with the schema, wrapped in a ScriptedDatabase

  FakeClock clock;
  OperatorView view;
  EventLog log{clock, view};
  int slowQuery = 100;
  ServiceStats stats;
  QueryLayer db{clock, log, slowQuery, &stats};
  ScriptedDatabase* engine = nullptr;  // owned by `db`

  // Pane lines written so far, as "colour-letter text" (R red, B blue, G green, K other).
  std::vector<std::string> Lines() const;
  std::string LogText() const;
  void ClearLog() { view.ClearPane(); }
};

}  // namespace korvex::test
