// The three statement operations every subsystem uses, over the one database
// connection and the one shared result set, with slow-statement reports,
// failure logging and the reconnect probe. Main thread only.
//
// With a writer started (a database a network round trip away), the writes
// nobody waits for the answer of are queued to it instead of run here; a
// reply that depends on one waits until it is done (Owns), and a read first
// waits for the queued writes on the rows it reads, so the database sees each
// account's statements in the order they were issued.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/interval_timer.h"
#include "base/log.h"
#include "base/service_stats.h"
#include "db/catalogue.h"
#include "db/database.h"
#include "db/pending_writes.h"
#include "db/result_set.h"
#include "db/write_behind.h"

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
  // The writer over a connection of its own; `wake` (called on the writer's
  // thread) must have TakeWriterOutcomes run on this one.
  void StartWriter(std::unique_ptr<Database> engine, std::function<void()> wake);
  // Waits (bounded) for what is queued, reports it and stops the writer.
  void StopWriter();
  // Told after outcomes were taken, when Owns may have changed.
  void SetWritesDoneListener(std::function<void()> listener) { writesDone_ = std::move(listener); }

  // True when the statement ran and Result() holds its rows.
  bool QuerySelect(StatementId id, const DbParams& params = {});
  // Affected-row count; 0 on failure.
  int64_t QueryInsert(StatementId id, const DbParams& params = {});
  int64_t QueryUpdate(StatementId id, const DbParams& params = {}, bool verbose = false, std::string_view caption = {});
  // A write nobody waits for the answer of (an update or insert, not
  // verbose). Queued when a writer runs, with `owner` the client connection whose
  // reply must wait for it (0: none); otherwise run at once.
  void QueueWrite(StatementId id, const DbParams& params, uint64_t owner = 0);
  // Reports the writer's outcomes: failures and slow statements as the
  // other operations do, in the order the writes were queued.
  void TakeWriterOutcomes();
  // Whether a queued write for `owner` is not done yet.
  bool Owns(uint64_t owner) const { return pending_.Owns(owner); }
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
  // Through the writer, waiting for it: the count, or nothing when it failed
  // (already logged).
  std::optional<int64_t> RunWrite(StatementId id, const DbParams& params, bool quiet);
  // The same on this thread's connection: the row count, or nothing when it
  // failed (logged). `quiet` leaves the slow-query rule out.
  std::optional<int64_t> Execute(StatementId id, const DbParams& params, bool quiet);
  // Until every write up to `ticket` is done and reported.
  void WaitForWrites(uint64_t ticket);
  // The select itself, without waiting for writes.
  bool Select(StatementId id, const DbParams& params);

  const Clock& clock_;
  EventLog& log_;
  const int& slowQueryMs_;
  std::unique_ptr<Database> database_;
  std::string serverTable_;
  ResultSet result_;
  TIntervalTimer probe_;
  ServiceStats* stats_;
  std::unique_ptr<WriteBehind> writer_;
  PendingWrites pending_;
  std::function<void()> writesDone_;
  uint64_t lastQueued_ = 0;
  uint64_t awaited_ = 0;  // the write a caller waits for the count of
  std::optional<int64_t> awaitedCount_;
};

}  // namespace korvex
