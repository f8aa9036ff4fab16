// Statements of a job on its worker's connection.
#include "db/db_worker.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "base/log.h"
#include "db/write_behind.h"
#include "db/write_key_index.h"

namespace korvex {

// Times the statement under its id and updates whether the database is up. A success, or a DbError
// of kind Statement, marks it up, since the server answered. ConnectionLost or NoConnection marks
// it down. Any other exception, such as a statement text that could not be built, leaves that flag
// untouched.
void RecordStatement(ServiceStats* stats, StatementId id, uint64_t startNs, const std::exception* failure) {
  if (!stats) return;
  stats->ObserveStatement(static_cast<size_t>(id), MonotonicNs() - startNs, failure == nullptr);
  const auto* db = dynamic_cast<const DbError*>(failure);
  if (!failure || db) stats->SetDatabaseUp(!db || db->Kind() == DbFailure::Statement);
}

DbWorker::DbWorker(std::unique_ptr<Database> engine, const Clock& clock, const std::string& serverTable,
                   ServiceStats* stats)
    : engine_(std::move(engine)), clock_(clock), serverTable_(serverTable), stats_(stats) {}

void DbWorker::BeginJob(const JobTerms& terms) { terms_ = terms; }

DbNotes DbWorker::TakeNotes() { return std::exchange(notes_, {}); }

// No writer or ticket 0 means there is nothing to wait for. The wait is clamped to the time left
// before the deadline, so a passed deadline waits 0 ms instead of wrapping: deadline 5000 and now
// 5200 give 0.
bool DbWorker::WaitForWrites(uint64_t ticket) {
  if (terms_.writer == nullptr || ticket == 0) return true;
  const uint64_t now = clock_.TickMs();
  const uint64_t left = terms_.deadlineTick > now ? terms_.deadlineTick - now : 0;
  if (terms_.writer->WaitFor(ticket, std::chrono::milliseconds(left))) return true;
  Note("Database writer: the writes this read must see took longer than the statement time-out", kLogError);
  notes_.readFailed = true;
  return false;
}

std::optional<uint64_t> DbWorker::WaitForAccountWrites(const std::string& account) {
  // 0 here means the same as "no earlier write on this account", so callers cannot tell it apart
  // from a real ticket of 0. Nothing is returned only when the wait timed out.
  if (terms_.writer == nullptr || terms_.writes == nullptr) return 0;
  const uint64_t ticket = terms_.writes->LastOnAccount(account, terms_.seenWrites);
  if (!WaitForWrites(ticket)) return std::nullopt;
  return ticket;
}

uint64_t DbWorker::UidWriteBeforeJob(int64_t uid) const {
  if (terms_.writer == nullptr || terms_.writes == nullptr) return 0;
  return terms_.writes->LastOnUid(uid, terms_.seenWrites);
}

std::optional<ResultSet> DbWorker::Select(StatementId id, const DbParams& params) { return Run(id, params, true); }

std::optional<ResultSet> DbWorker::SelectOnce(StatementId id, const DbParams& params) {
  return Run(id, params, false);
}

// Two clocks are read: monotonic nanoseconds for the statistics and tick milliseconds for the
// slow-statement check. Any std::exception, text building included, ends in NoteFailure and an
// empty result.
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
    // SelectOnce passes false, so a lost connection is not retried here. NoteFailure then closes
    // the connection so the next statement reconnects.
    ResultSet rows = rerunWhenLost ? RunReconnecting(*engine_, select, onLost) : select();
    RecordStatement(stats_, id, startNs);
    NoteIfSlow(id, clock_.TickMs() - start, sql, params);
    return rows;
  } catch (const std::exception& e) {
    NoteFailure(id, startNs, e);
  }
  return std::nullopt;
}

void DbWorker::NoteIfSlow(StatementId id, uint64_t elapsedMs, const std::string& sql, const DbParams& params) {
  // A threshold below 1 disables the check. The comparison is inclusive: a threshold of 200 and an
  // elapsed time of 200 ms produce a note.
  if (terms_.slowQueryMs >= 1 && elapsedMs >= static_cast<uint64_t>(terms_.slowQueryMs)) {
    Note(fmt::format("Slow query: {} ms! {}", elapsedMs, StatementForLog(id, sql, params)), kLogError);
  }
}

void DbWorker::NoteFailure(StatementId id, uint64_t startNs, const std::exception& e) {
  RecordStatement(stats_, id, startNs, &e);
  Note(e.what(), kLogError);
  // A connection found gone stays closed; the next statement opens another.
  if (const auto* db = dynamic_cast<const DbError*>(&e); db && db->ConnectionLost()) engine_->Close();
  // This flag travels back in DbNotes and makes the main thread start its reconnect probe.
  notes_.readFailed = true;
}

std::vector<std::optional<ResultSet>> DbWorker::SelectMany(const std::vector<PlannedRead>& reads) {
  std::vector<std::optional<ResultSet>> out(reads.size());
  // A single read goes through Select, which already reruns once on a lost connection.
  if (reads.size() == 1) {
    out[0] = Select(reads[0].id, reads[0].params);
    return out;
  }
  // One start time serves the whole batch, so each read's statistics and slow check use the
  // batch's total time.
  const uint64_t startNs = MonotonicNs();
  const uint64_t start = clock_.TickMs();
  // Texts that cannot be built fail alone; the others go out together.
  std::vector<std::string> texts(reads.size());
  std::vector<BatchRead> batch;
  // Maps a batch position to a read index. With reads 0, 1 and 2, where read 1's text fails,
  // `sent` is {0, 2} and results[1] belongs to read 2.
  std::vector<size_t> sent;
  for (size_t i = 0; i < reads.size(); ++i) {
    try {
      texts[i] = BoundStatementText(reads[i].id, engine_->SqlDialect(), serverTable_, reads[i].params);
      batch.push_back({&texts[i], &reads[i].params});
      sent.push_back(i);
    } catch (const std::exception& e) {
      NoteFailure(reads[i].id, startNs, e);
    }
  }
  std::vector<BatchReadResult> results;
  try {
    results = engine_->SelectMany(batch);
  } catch (const std::exception& e) {
    // An engine that fails the batch as a whole fails every read of it.
    results.assign(batch.size(), BatchReadResult{std::nullopt, DbError(e.what(), DbFailure::NoConnection)});
  }
  const uint64_t elapsedMs = clock_.TickMs() - start;
  std::optional<DbError> lost;
  // If the engine returns fewer results than were sent, the reads past the end stay empty and are
  // not noted.
  for (size_t k = 0; k < sent.size() && k < results.size(); ++k) {
    const size_t i = sent[k];
    if (results[k].rows) {
      RecordStatement(stats_, reads[i].id, startNs);
      NoteIfSlow(reads[i].id, elapsedMs, texts[i], reads[i].params);
      out[i] = std::move(results[k].rows);
    } else if (results[k].error && results[k].error->ConnectionLost()) {
      // Lost reads are not noted one by one; only the last lost error is kept, for the single note
      // below.
      lost = results[k].error;
    } else {
      NoteFailure(reads[i].id, startNs, results[k].error ? *results[k].error : DbError("no answer to a batched read"));
    }
  }
  if (!lost) return out;
  // The connection went under the batch: noted once, and what it did not
  // answer runs once more on a new one.
  Note(lost->what(), kLogError);
  if (stats_) stats_->CountReconnect(ReconnectTrigger::kLost);
  // The connection is closed first so that each rerun opens a new one.
  engine_->Close();
  for (size_t k = 0; k < sent.size() && k < results.size(); ++k) {
    const size_t i = sent[k];
    // Only reads that failed with ConnectionLost rerun, through SelectOnce, so each gets at most
    // one more try. NoConnection failures were already noted above.
    if (!out[i] && results[k].error && results[k].error->ConnectionLost()) out[i] = SelectOnce(reads[i].id, reads[i].params);
  }
  return out;
}

}  // namespace korvex
