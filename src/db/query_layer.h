// The three statement operations every subsystem uses, over the one database
// connection and the one shared result set, with slow-statement reports,
// failure logging and the reconnect probe. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/interval_timer.h"
#include "base/log.h"
#include "base/service_stats.h"
#include "db/catalogue.h"
#include "db/database.h"
#include "db/result_set.h"

namespace korvex {

class QueryLayer {
 public:
  // `slowQueryMs` is read at every statement ([mssql] SlowQuery; below 1 is off).
  // `stats`, when given, times every statement by its id.
  QueryLayer(const Clock& clock, EventLog& log, const int& slowQueryMs, ServiceStats* stats = nullptr);
  QueryLayer(const QueryLayer&) = delete;
  QueryLayer& operator=(const QueryLayer&) = delete;

  // Start-up: the engine (no connection is opened yet) and the world-server
  // table name. An invalid name is logged and the world-server statements fail.
  void Configure(std::unique_ptr<Database> database);
  bool SetServerTable(std::string_view table);
  // Sets the probe's period to 15 seconds; until then a failed read leaves it inert.
  void ConfigureProbe();

  // True when the statement ran and Result() holds its rows.
  bool QuerySelect(StatementId id, const DbParams& params = {});
  // Affected-row count; 0 on failure.
  int64_t QueryInsert(StatementId id, const DbParams& params = {});
  int64_t QueryUpdate(StatementId id, const DbParams& params = {}, bool verbose = false, std::string_view caption = {});
  // Timer tick: closes and reopens the connection every 15 s after a failed read.
  void ProbeDatabase();
  // Timer tick: commits that the engine has not yet made safe from a power
  // loss are synced to disk; a failure is logged.
  void Checkpoint();

  ResultSet& Result() { return result_; }
  const TIntervalTimer& Probe() const { return probe_; }
  bool Configured() const { return database_ != nullptr; }
  Dialect SqlDialect() const;

 private:
  // Fills {table}/{ids}; throws DbError for a statement that cannot be built.
  std::string BuildText(StatementId id, const DbParams& params) const;
  // The subject is the statement with its values, secrets masked.
  void ApplySlowQueryRule(uint64_t elapsedMs, StatementId id, const std::string& sql, const DbParams& params);
  Database& Engine() const;
  // A statement whose connection turns out to be gone is logged and run once
  // more on a new connection at once; the probe is for what that cannot mend.
  template <typename Call>
  auto Reconnecting(Call&& call) -> decltype(call());
  void StartProbe();
  void Record(StatementId id, uint64_t startNs, bool ran) {
    if (stats_) stats_->ObserveStatement(static_cast<size_t>(id), MonotonicNs() - startNs, ran);
  }

  const Clock& clock_;
  EventLog& log_;
  const int& slowQueryMs_;
  std::unique_ptr<Database> database_;
  std::string serverTable_;
  ResultSet result_;
  TIntervalTimer probe_;
  ServiceStats* stats_;
};

}  // namespace korvex
