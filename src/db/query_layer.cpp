// QuerySelect / QueryInsert / QueryUpdate and the reconnect probe.
#include "db/query_layer.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace korvex {

namespace {
constexpr int32_t kProbePeriodSeconds = 15;
// Longer than a batch takes even when every statement in it waits out its
// time-out; past it the main thread goes on rather than hang.
constexpr std::chrono::seconds kWriterWait{30};

bool IsInsert(StatementId id) { return std::string_view(Statement(id).name).substr(0, 4) == "INS_"; }

// An empty id list matches nothing; "IN ()" would only be a syntax error.
bool MatchesNothing(StatementId id, const DbParams& params) {
  return std::string_view(Statement(id).params) == "d*" && params.empty();
}
}  // namespace

QueryLayer::QueryLayer(const Clock& clock, EventLog& log, const int& slowQueryMs, ServiceStats* stats)
    : clock_(clock), log_(log), slowQueryMs_(slowQueryMs), stats_(stats) {}

void QueryLayer::Configure(std::unique_ptr<Database> database) {
  result_.Close();
  database_ = std::move(database);
}

bool QueryLayer::SetServerTable(std::string_view table) {
  if (!IsValidTableName(table)) {
    log_.WriteLog(fmt::format("Invalid world-server table name [{}]: only letters, digits and '_' are allowed", table),
                  kLogError);
    serverTable_.clear();
    return false;
  }
  serverTable_ = table;
  return true;
}

void QueryLayer::ConfigureProbe() {
  probe_.Period = kProbePeriodSeconds;
  probe_.Running = false;
}

Dialect QueryLayer::SqlDialect() const { return Engine().SqlDialect(); }

Database& QueryLayer::Engine() const {
  if (!database_) throw DbError("Database connection is not configured", DbFailure::NoConnection);
  return *database_;
}

std::string QueryLayer::BuildText(StatementId id, const DbParams& params) const {
  const StatementDef& def = Statement(id);
  const std::string_view signature = def.params;
  if (std::string_view(def.mssql).find("{table}") != std::string_view::npos && serverTable_.empty()) {
    throw DbError("No valid world-server table name is set");
  }
  if (signature == "d*") {
    for (const DbParam& p : params) {
      if (!std::holds_alternative<int64_t>(p)) throw DbError(fmt::format("{}: list values must be integers", def.name));
    }
    return StatementText(id, Engine().SqlDialect(), serverTable_, params.size());
  }
  if (signature.size() != params.size()) {
    throw DbError(fmt::format("{}: expects {} values, got {}", def.name, signature.size(), params.size()));
  }
  return StatementText(id, Engine().SqlDialect(), serverTable_);
}

void QueryLayer::ApplySlowQueryRule(uint64_t elapsedMs, StatementId id, const std::string& sql,
                                    const DbParams& params) {
  const int threshold = slowQueryMs_;
  if (threshold >= 1 && elapsedMs >= static_cast<uint64_t>(threshold)) {
    log_.WriteLog(fmt::format("Slow query: {} ms! {}", elapsedMs, StatementForLog(id, sql, params)), kLogError);
  }
}

template <typename Call>
auto QueryLayer::Reconnecting(Call&& call) -> decltype(call()) {
  return RunReconnecting(Engine(), call, [this](const DbError& lost) {
    result_.Close();
    log_.WriteLog(lost.what(), kLogError);
  });
}

void QueryLayer::StartProbe() {
  probe_.Running = true;
  probe_.Due = clock_.TickMs() + static_cast<uint64_t>(kProbePeriodSeconds) * 1000u;
}

bool QueryLayer::QuerySelect(StatementId id, const DbParams& params) {
  if (!writer_) return Select(id, params);
  const StatementScope scope = ScopeOf(id);
  WaitForWrites(pending_.Before(scope, params));
  if (!Select(id, params)) return false;
  // A read by account name learns the uid only now, and a write queued on
  // that uid must still come first: then the read runs again after it.
  if (scope.kind == StatementScope::Account && result_.RowCount() == 1 && result_.HasColumn("uid") &&
      !result_.IsNull("uid")) {
    const uint64_t uidWrite = pending_.BeforeUid(result_.AsInteger("uid"));
    if (uidWrite != 0) {
      WaitForWrites(uidWrite);
      return Select(id, params);
    }
  }
  return true;
}

bool QueryLayer::Select(StatementId id, const DbParams& params) {
  const uint64_t startNs = MonotonicNs();
  try {
    const std::string sql = BuildText(id, params);
    result_.Close();
    const uint64_t start = clock_.TickMs();
    result_ = Reconnecting([&] { return Engine().Select(sql, params); });
    Record(id, startNs, true);
    ApplySlowQueryRule(clock_.TickMs() - start, id, sql, params);
    return true;
  } catch (const std::exception& e) {
    Record(id, startNs, false);
    result_.Close();
    log_.WriteLog(e.what(), kLogError);
    if (!probe_.Running) StartProbe();
    return false;
  }
}

int64_t QueryLayer::QueryInsert(StatementId id, const DbParams& params) {
  return (writer_ ? RunWrite(id, params, false) : Execute(id, params, false)).value_or(0);
}

int64_t QueryLayer::QueryUpdate(StatementId id, const DbParams& params, bool verbose, std::string_view caption) {
  if (MatchesNothing(id, params)) return 0;
  // A verbose statement reports its row count instead of its time.
  const std::optional<int64_t> count = writer_ ? RunWrite(id, params, verbose) : Execute(id, params, verbose);
  if (!count) return 0;
  if (verbose) {
    const std::string line = fmt::format("{} row(s) affected", *count);
    log_.WriteLog(caption.empty() ? line : fmt::format("{}: {}", caption, line), kLogNotice);
  }
  return *count;
}

std::optional<int64_t> QueryLayer::Execute(StatementId id, const DbParams& params, bool quiet) {
  const uint64_t startNs = MonotonicNs();
  try {
    const std::string sql = BuildText(id, params);
    const uint64_t start = clock_.TickMs();
    const int64_t count = Reconnecting([&] { return Engine().Execute(sql, params); });
    Record(id, startNs, true);
    if (!quiet) ApplySlowQueryRule(clock_.TickMs() - start, id, sql, params);
    return count;
  } catch (const std::exception& e) {
    Record(id, startNs, false);
    log_.WriteLog(e.what(), kLogError);
    return std::nullopt;
  }
}

void QueryLayer::QueueWrite(StatementId id, const DbParams& params, uint64_t owner) {
  if (MatchesNothing(id, params)) return;
  if (!writer_) {
    if (IsInsert(id)) {
      QueryInsert(id, params);
    } else {
      QueryUpdate(id, params);
    }
    return;
  }
  std::string sql;
  try {
    sql = BuildText(id, params);
  } catch (const std::exception& e) {
    log_.WriteLog(e.what(), kLogError);
    return;
  }
  lastQueued_ = writer_->Queue(sql, params);
  pending_.Add(lastQueued_, owner, {id, sql, params, false});
}

std::optional<int64_t> QueryLayer::RunWrite(StatementId id, const DbParams& params, bool quiet) {
  std::string sql;
  try {
    sql = BuildText(id, params);
  } catch (const std::exception& e) {
    log_.WriteLog(e.what(), kLogError);
    return std::nullopt;
  }
  lastQueued_ = writer_->Queue(sql, params);
  pending_.Add(lastQueued_, 0, {id, sql, params, quiet});
  awaited_ = lastQueued_;
  awaitedCount_.reset();
  WaitForWrites(lastQueued_);
  awaited_ = 0;
  return awaitedCount_;
}

void QueryLayer::WaitForWrites(uint64_t ticket) {
  if (ticket == 0 || !writer_) return;
  if (!writer_->WaitFor(ticket, kWriterWait)) {
    log_.WriteLog(fmt::format("Database writer: no answer in {} s, going on without it", kWriterWait.count()),
                  kLogError);
  }
  TakeWriterOutcomes();
}

void QueryLayer::TakeWriterOutcomes() {
  if (!writer_) return;
  const std::vector<WriteOutcome> outcomes = writer_->TakeOutcomes();
  if (outcomes.empty()) return;
  for (const WriteOutcome& outcome : outcomes) {
    // Every queued write was added to the pending list before any outcome is taken.
    const PendingWrites::Statement& done = pending_.Oldest();
    if (stats_) stats_->ObserveStatement(static_cast<size_t>(done.id), outcome.elapsedNs, outcome.error.empty());
    if (!outcome.lost.empty()) log_.WriteLog(outcome.lost, kLogError);
    if (!outcome.error.empty()) {
      log_.WriteLog(outcome.error, kLogError);
    } else if (!done.quiet) {
      ApplySlowQueryRule(outcome.elapsedMs, done.id, done.sql, done.params);
    }
    if (outcome.ticket == awaited_ && outcome.error.empty()) awaitedCount_ = outcome.count;
    pending_.Done(outcome.ticket);
  }
  if (writesDone_) writesDone_();
}

void QueryLayer::StartWriter(std::unique_ptr<Database> engine, std::function<void()> wake) {
  writer_ = std::make_unique<WriteBehind>(std::move(engine), clock_, std::move(wake));
}

void QueryLayer::StopWriter() {
  if (!writer_) return;
  WaitForWrites(lastQueued_);
  writer_.reset();
}

void QueryLayer::Checkpoint() {
  if (!database_) return;
  try {
    database_->Checkpoint();
  } catch (const std::exception& e) {
    result_.Close();
    log_.WriteLog(e.what(), kLogError);
  }
}

void QueryLayer::ProbeDatabase() {
  if (!probe_.Running) return;
  if (probe_.Period == 0) {
    probe_.Running = false;
    return;
  }
  if (clock_.TickMs() <= probe_.Due) return;
  probe_.Due += static_cast<uint64_t>(probe_.Period) * 1000u;
  result_.Close();
  if (database_) database_->Close();
  if (QuerySelect(StatementId::SEL_Now)) probe_.Running = false;
}

}  // namespace korvex
