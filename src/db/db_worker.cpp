// Statements of a job on its worker's connection.
#include "db/db_worker.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "base/log.h"
#include "db/write_behind.h"

namespace korvex {

void RecordStatement(ServiceStats* stats, StatementId id, uint64_t startNs, const std::exception* failure) {
  if (!stats) return;
  stats->ObserveStatement(static_cast<size_t>(id), MonotonicNs() - startNs, failure == nullptr);
  const auto* db = dynamic_cast<const DbError*>(failure);
  if (!failure || db) stats->SetDatabaseUp(!db || db->Kind() == DbFailure::Statement);
}

DbWorker::DbWorker(std::unique_ptr<Database> engine, const Clock& clock, const std::string& serverTable,
                   ServiceStats* stats)
    : engine_(std::move(engine)), clock_(clock), serverTable_(serverTable), stats_(stats) {}

void DbWorker::BeginJob(uint64_t deadlineTick, int slowQueryMs) {
  deadlineTick_ = deadlineTick;
  slowQueryMs_ = slowQueryMs;
}

DbNotes DbWorker::TakeNotes() { return std::exchange(notes_, {}); }

bool DbWorker::WaitForWrites(WriteBehind* writer, uint64_t ticket) {
  if (writer == nullptr || ticket == 0) return true;
  const uint64_t now = clock_.TickMs();
  const uint64_t left = deadlineTick_ > now ? deadlineTick_ - now : 0;
  if (writer->WaitFor(ticket, std::chrono::milliseconds(left))) return true;
  Note("Database writer: the writes this read must see took longer than the statement time-out", kLogError);
  notes_.readFailed = true;
  return false;
}

std::optional<ResultSet> DbWorker::Select(StatementId id, const DbParams& params) { return Run(id, params, true); }

std::optional<ResultSet> DbWorker::SelectOnce(StatementId id, const DbParams& params) {
  return Run(id, params, false);
}

std::optional<ResultSet> DbWorker::Run(StatementId id, const DbParams& params, bool rerunWhenLost) {
  const uint64_t startNs = MonotonicNs();
  try {
    const std::string sql = BoundStatementText(id, engine_->SqlDialect(), serverTable_, params);
    const uint64_t start = clock_.TickMs();
    const auto select = [&] { return engine_->Select(sql, params); };
    const auto onLost = [this](const DbError& lost) {
      Note(lost.what(), kLogError);
      if (stats_) stats_->CountReconnect(ReconnectTrigger::kLost);
    };
    ResultSet rows = rerunWhenLost ? RunReconnecting(*engine_, select, onLost) : select();
    RecordStatement(stats_, id, startNs);
    const uint64_t elapsedMs = clock_.TickMs() - start;
    if (slowQueryMs_ >= 1 && elapsedMs >= static_cast<uint64_t>(slowQueryMs_)) {
      Note(fmt::format("Slow query: {} ms! {}", elapsedMs, StatementForLog(id, sql, params)), kLogError);
    }
    return rows;
  } catch (const DbError& e) {
    RecordStatement(stats_, id, startNs, &e);
    Note(e.what(), kLogError);
    // A connection found gone stays closed; the next statement opens another.
    if (e.ConnectionLost()) engine_->Close();
    notes_.readFailed = true;
  } catch (const std::exception& e) {
    RecordStatement(stats_, id, startNs, &e);
    Note(e.what(), kLogError);
    notes_.readFailed = true;
  }
  return std::nullopt;
}

}  // namespace korvex
