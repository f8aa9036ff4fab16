// The libpq engine: prepared statements and pipelines over one bounded link.
#include "db/pg_database.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "base/service_stats.h"
#include "db/pg_values.h"

namespace korvex {

namespace {

constexpr const char* kApplicationName = "korvex";
constexpr const char* kMissingStatement = "26000";  // invalid_sql_statement_name

// True for any status other than a finished command, returned rows or an empty query, so a missing
// result must be checked separately; used where the answer is judged without ResultError, as for
// ROLLBACK and txid_status.
bool Failed(const PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY;
}

}  // namespace

PgDatabase::PgDatabase(std::string connectionString, PgLimits limits, std::string applicationName)
    : connectionString_(std::move(connectionString)),
      link_(connectionString_, limits, applicationName.empty() ? std::string(kApplicationName) : applicationName) {}

void PgDatabase::BreakLink() {
  // Nothing to break without a live connection and its socket.
  if (!link_.Connected() || PQsocket(link_.Raw()) < 0) return;
  // A socket that was never connected takes the place of the connection's,
  // which closes with whatever it had received unread.
  const int dead = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (dead < 0) return;
  // dup2 puts the unconnected socket under the same descriptor number libpq holds, so libpq keeps
  // using that number and its next read or write fails.
  dup2(dead, PQsocket(link_.Raw()));
  // Only the spare descriptor closes; the copy under libpq's number stays.
  close(dead);
}

// Prepared names exist only on the connection being dropped, and clearing inTransaction_ keeps the
// next Ready from throwing for a transaction that went with it.
void PgDatabase::Close() {
  link_.Drop();
  prepared_.clear();
  inTransaction_ = false;
}

PgDatabase::Job PgDatabase::MakeJob(const std::string& sql, const DbParams& params) const {
  // The key joins the text and the value types with a NUL byte, so the same SQL bound to
  // differently typed values is prepared under a separate name.
  Job job{&sql, &params, sql + '\0' + TypeSignature(params), std::nullopt};
  int count = 0;
  NumberPlaceholders(sql, count);
  // A placeholder count that does not match the values is kept on the job, not thrown: RunEach
  // answers such a job with its error without sending it, and RunBatch fails the whole batch at
  // it.
  if (static_cast<size_t>(count) != params.size()) {
    job.error = DbError("PostgreSQL: the statement has " + std::to_string(count) + " placeholder(s) for " +
                        std::to_string(params.size()) + " value(s)");
  }
  return job;
}

void PgDatabase::Ready(std::vector<std::string>* lost) {
  std::string why;
  // The idle check runs only outside a transaction, since replacing the connection there would
  // silently lose the transaction.
  if (link_.Connected() && !inTransaction_ && !link_.AliveWhileIdle(&why)) {
    prepared_.clear();
    if (lost) lost->push_back("connection found closed before sending (" + why + "); sent on a new one");
  }
  if (link_.Connected()) return;
  // Disconnected inside a transaction: the flag is cleared so the engine can go on, and the caller
  // hears that the transaction is gone.
  if (inTransaction_) {
    inTransaction_ = false;
    throw DbError("PostgreSQL: the transaction's connection is gone", DbFailure::ConnectionLost);
  }
  // A new connection starts with no prepared statements.
  prepared_.clear();
  link_.Connect();
}

std::vector<std::string> PgDatabase::QueuePrepares(std::vector<Job>& jobs) {
  std::vector<std::string> keys;
  // The test counts every job, even those already prepared: with 510 prepared and 3 jobs, 513
  // exceeds 512, so all are dropped and each job is prepared anew.
  if (prepared_.size() + jobs.size() > kMaxPrepared) {
    QueueText("DEALLOCATE ALL");
    Sync();
    prepared_.clear();
    keys.emplace_back();  // the empty key stands for the DEALLOCATE
  }
  for (const Job& job : jobs) {
    // A key is entered into prepared_ as soon as it is queued, so a statement repeated within one
    // batch is prepared only once.
    if (job.error || prepared_.count(job.key)) continue;
    int count = 0;
    const std::string text = NumberPlaceholders(*job.sql, count);
    const std::string name = "k" + std::to_string(++serial_);
    const std::vector<Oid> types = ParamTypes(*job.params);
    if (!PQsendPrepare(link_.Raw(), name.c_str(), text.c_str(), count, types.data())) {
      link_.Lose("PostgreSQL: cannot send");
    }
    Sync();
    // The name is needed now, because QueueStatement names it in the same pipeline before any
    // answer is read.
    prepared_[job.key] = name;  // taken back if the server refuses it
    keys.push_back(job.key);
  }
  return keys;
}

// Reads one answer and one Sync per key, in the order QueuePrepares queued them; the empty key is
// the DEALLOCATE, whose error is not recorded against any statement.
void PgDatabase::ReadPrepares(const std::vector<std::string>& keys, std::map<std::string, DbError>& failed) {
  for (const std::string& key : keys) {
    const PgResult result = ReadAnswer();
    if (auto error = ResultError(result.get(), link_.Raw(), connectionString_)) {
      if (error->ConnectionLost()) {
        link_.Drop();
        throw *error;
      }
      if (!key.empty()) {
        // Dropping the name makes the next batch prepare it again; the statement already queued
        // under it fails as a missing statement, and ErrorOf swaps in this error.
        prepared_.erase(key);
        failed.emplace(key, *error);
      }
    }
    ReadSync();
  }
}

void PgDatabase::QueueStatement(const Job& job) {
  const PgParams values(*job.params);
  // The name must already be in prepared_ from QueuePrepares; the final 0 asks for text results,
  // which ToResultSet and AffectedRows read.
  if (!PQsendQueryPrepared(link_.Raw(), prepared_[job.key].c_str(), values.Count(), values.Values(),
                           values.Lengths(), values.Formats(), 0)) {
    link_.Lose("PostgreSQL: cannot send");
  }
}

void PgDatabase::QueueText(const char* sql) {
  // Sent through the extended protocol with no values, because a simple query is not allowed in
  // pipeline mode.
  if (!PQsendQueryParams(link_.Raw(), sql, 0, nullptr, nullptr, nullptr, nullptr, 0)) {
    link_.Lose("PostgreSQL: cannot send");
  }
}

void PgDatabase::Sync() {
  // Each Sync closes a pipeline segment: an error aborts the statements only up to the next Sync.
  if (!PQpipelineSync(link_.Raw())) link_.Lose("PostgreSQL: cannot send");
}

PgResult PgDatabase::ReadAnswer() {
  PgResult result = link_.Next();
  if (!result) link_.Lose("PostgreSQL: an answer is missing");
  // The end of this statement's results.
  while (PgResult more = link_.Next()) {
  }
  return result;
}

void PgDatabase::ReadSync() {
  const PgResult sync = link_.Next();
  // Any result other than the Sync marker means the reading went out of step with what was sent,
  // which is treated as a lost link.
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) link_.Lose("PostgreSQL: the pipeline lost its step");
}

std::optional<DbError> PgDatabase::ErrorOf(const PGresult* result, const Job& job,
                                           const std::map<std::string, DbError>& failedPrepares) const {
  std::optional<DbError> error = ResultError(result, link_.Raw(), connectionString_);
  if (!error) return error;
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  // The swap happens only when this job's preparation failed and the server's SQLSTATE is the
  // missing-statement one, so the caller sees the cause (a syntax error, say) rather than the
  // missing name.
  if (auto it = failedPrepares.find(job.key);
      it != failedPrepares.end() && state && std::strcmp(state, kMissingStatement) == 0) {
    return it->second;
  }
  return error;
}

void PgDatabase::RunEach(std::vector<Job>& jobs, std::vector<std::optional<Answer>>& answers) {
  std::vector<Job> pending;
  std::vector<size_t> places;
  for (size_t i = 0; i < jobs.size(); ++i) {
    // Answers set before are skipped, so SelectMany's second attempt sends only what the lost
    // connection left unanswered.
    if (answers[i]) continue;
    if (jobs[i].error) {
      answers[i] = Answer{nullptr, jobs[i].error};
      continue;
    }
    pending.push_back(jobs[i]);
    // `places` maps each pending job back to its index in `answers`.
    places.push_back(i);
  }
  if (pending.empty()) return;
  link_.EnterPipeline();
  const std::vector<std::string> prepares = QueuePrepares(pending);
  for (const Job& job : pending) {
    QueueStatement(job);
    Sync();
  }
  link_.Flush();
  std::map<std::string, DbError> failed;
  // Answers come back in sending order: the preparations first, then each statement with its Sync.
  ReadPrepares(prepares, failed);
  for (size_t k = 0; k < pending.size(); ++k) {
    PgResult result = ReadAnswer();
    std::optional<DbError> error = ErrorOf(result.get(), pending[k], failed);
    if (error && error->ConnectionLost()) {
      link_.Drop();
      // Answers read before the link went stay in `answers`.
      throw *error;
    }
    answers[places[k]] = Answer{error ? nullptr : std::move(result), error};
    ReadSync();
  }
  link_.ExitPipeline();
}

PgResult PgDatabase::RunOne(const std::string& sql, const DbParams& params) {
  Ready(nullptr);
  std::vector<Job> jobs{MakeJob(sql, params)};
  std::vector<std::optional<Answer>> answers(1);
  RunEach(jobs, answers);
  // After RunEach returns, the single answer is always set: either its job's own error or a read
  // result.
  if (answers[0]->error) throw *answers[0]->error;
  return std::move(answers[0]->result);
}

ResultSet PgDatabase::Select(const std::string& sql, const DbParams& params) {
  return ToResultSet(RunOne(sql, params).get());
}

int64_t PgDatabase::Execute(const std::string& sql, const DbParams& params) {
  return AffectedRows(RunOne(sql, params).get());
}

std::vector<BatchReadResult> PgDatabase::SelectMany(std::span<const BatchRead> reads) {
  std::vector<Job> jobs;
  jobs.reserve(reads.size());
  for (const BatchRead& read : reads) jobs.push_back(MakeJob(*read.sql, *read.params));
  std::vector<std::optional<Answer>> answers(reads.size());
  std::optional<DbError> gone;
  // A read has no effect: those a lost connection left unanswered go once more on a new one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      Ready(nullptr);
      RunEach(jobs, answers);
      gone.reset();
      break;
    } catch (const DbError& e) {
      gone = e;
      if (!e.ConnectionLost() || inTransaction_) break;
    }
  }
  std::vector<BatchReadResult> out(reads.size());
  for (size_t i = 0; i < reads.size(); ++i) {
    if (!answers[i]) {
      // Only a read that never got an answer takes the connection error; after a success every
      // read has one.
      out[i].error = gone;
    } else if (answers[i]->error) {
      out[i].error = answers[i]->error;
    } else {
      out[i].rows = ToResultSet(answers[i]->result.get());
    }
  }
  return out;
}

void PgDatabase::ExecuteScript(const std::string& sql) {
  Ready(nullptr);
  const PgResult result = link_.Run(sql);
  if (auto error = ResultError(result.get(), link_.Raw(), connectionString_)) throw *error;
}

void PgDatabase::Begin() {
  Ready(nullptr);
  const PgResult result = link_.Run("BEGIN");
  if (auto error = ResultError(result.get(), link_.Raw(), connectionString_)) throw *error;
  // Set only after BEGIN succeeded, so a failed BEGIN leaves the engine outside any transaction.
  inTransaction_ = true;
}

void PgDatabase::Commit() {
  if (!link_.Connected()) {
    inTransaction_ = false;
    throw DbError("PostgreSQL: no transaction on a closed connection", DbFailure::ConnectionLost);
  }
  // Cleared before COMMIT runs, so the engine is outside the transaction even when COMMIT throws.
  inTransaction_ = false;
  const PgResult result = link_.Run("COMMIT");
  if (auto error = ResultError(result.get(), link_.Raw(), connectionString_)) throw *error;
  // COMMIT of a transaction that an error aborted answers ROLLBACK.
  if (std::strcmp(PQcmdStatus(result.get()), "COMMIT") != 0) {
    throw DbError("PostgreSQL: the transaction was rolled back after an error");
  }
}

void PgDatabase::Rollback() {
  // With no connection there is nothing to roll back: the transaction went with it.
  if (!link_.Connected()) {
    inTransaction_ = false;
    return;
  }
  inTransaction_ = false;
  const PgResult result = link_.Run("ROLLBACK");
  if (auto error = ResultError(result.get(), link_.Raw(), connectionString_)) throw *error;
}

void PgDatabase::EndFailedTransaction() {
  if (!link_.Connected() || PQtransactionStatus(link_.Raw()) == PQTRANS_IDLE) return;
  try {
    const PgResult result = link_.Run("ROLLBACK");
    // If ROLLBACK gives no answer or fails, dropping the connection ends the transaction on the
    // server.
    if (!result || Failed(result.get())) link_.Drop();
  } catch (const DbError&) {
    // The transaction went with the connection.
  }
}

void PgDatabase::SendAndReadBatch(std::vector<Job>& jobs, BatchWriteResult& result, WriteProgress& progress) {
  link_.EnterPipeline();
  const std::vector<std::string> prepares = QueuePrepares(jobs);
  QueueText("BEGIN");
  QueueText("SELECT txid_current()");
  // The server answers these two at once instead of with the rest: a
  // connection lost later can then be asked after by the transaction's id.
  if (!PQsendFlushRequest(link_.Raw())) link_.Lose("PostgreSQL: cannot send");
  for (const Job& job : jobs) QueueStatement(job);
  QueueText("COMMIT");
  // One Sync at the end makes the whole batch a single segment, so a failing record aborts
  // everything after it, COMMIT included.
  Sync();
  link_.Flush();
  std::map<std::string, DbError> failed;
  ReadPrepares(prepares, failed);

  // BEGIN and the transaction id: an error here that the server sent ended
  // the session before the transaction did anything.
  for (int step = 0; step < 2; ++step) {
    const PgResult answer = ReadAnswer();
    if (auto error = ResultError(answer.get(), link_.Raw(), connectionString_)) {
      progress.serverEndedBeforeXid = ServerSentError(answer.get());
      link_.Drop();
      throw DbError(error->what(), DbFailure::ConnectionLost);
    }
    if (step == 1 && PQntuples(answer.get()) == 1) {
      // The id is read from the single row's text; without that row xid stays empty and a later
      // loss is not resolved.
      progress.xid = std::strtoll(PQgetvalue(answer.get(), 0, 0), nullptr, 10);
      if (onTransactionId_) {
        const std::function<void()> hook = onTransactionId_;  // the hook may replace itself
        hook();
      }
    }
  }
  for (size_t i = 0; i < jobs.size(); ++i) {
    const PgResult answer = ReadAnswer();
    std::optional<DbError> error = ErrorOf(answer.get(), jobs[i], failed);
    if (error && error->ConnectionLost()) {
      link_.Drop();
      throw *error;
    }
    // Only the first failing record is kept; after it the aborted pipeline answers the rest with
    // errors.
    if (error && !progress.recordError) {
      progress.recordError = error;
      progress.failedAt = i;
    }
    if (!error) result.counts[i] = AffectedRows(answer.get());
    progress.recordsAnswered = i + 1;
  }
  const PgResult commit = ReadAnswer();
  std::optional<DbError> commitError = ResultError(commit.get(), link_.Raw(), connectionString_);
  if (commitError && commitError->ConnectionLost()) {
    link_.Drop();
    throw *commitError;
  }
  // With a failed record the COMMIT still answers, but nothing committed, so it does not count as
  // answered.
  progress.commitAnswered = !commitError && !progress.recordError;
  if (commitError && !progress.recordError) {
    progress.recordError = commitError;
    // failedAt equal to the record count marks the COMMIT itself as the failure.
    progress.failedAt = jobs.size();
  }
  ReadSync();
  link_.ExitPipeline();
}

BatchWriteResult PgDatabase::RunBatch(std::span<const BatchWrite> writes) {
  if (inTransaction_) return Database::RunBatch(writes);
  BatchWriteResult result;
  result.counts.assign(writes.size(), 0);
  result.elapsedNs.assign(writes.size(), 0);
  std::vector<Job> jobs;
  jobs.reserve(writes.size());
  for (const BatchWrite& write : writes) jobs.push_back(MakeJob(*write.sql, *write.params));
  for (size_t i = 0; i < jobs.size(); ++i) {
    // A bad job fails the batch before anything is sent.
    if (jobs[i].error) {
      result.kind = BatchWriteResult::Kind::Failed;
      result.error = jobs[i].error;
      result.failedAt = i;
      return result;
    }
  }
  const uint64_t start = MonotonicNs();
  try {
    Ready(&result.lost);
  } catch (const DbError& e) {
    result.kind = BatchWriteResult::Kind::Failed;
    result.error = e;
    return result;
  }
  WriteProgress progress;
  // The backend's pid is taken now so that Resolve can end that session after the link goes.
  progress.pid = link_.BackendPid();
  try {
    SendAndReadBatch(jobs, result, progress);
  } catch (const DbError& e) {
    // The connection and its prepared names go whatever progress says.
    link_.Drop();
    prepared_.clear();
    if (progress.commitAnswered) {
      // Only the end of the pipeline went missing: the COMMIT's answer came.
    } else if (progress.recordError) {
      // A record had failed: the transaction could never commit.
    } else if (progress.xid) {
      std::string why = e.what();
      result.kind = Resolve(*progress.xid, progress.pid, why);
      result.error = DbError(why, DbFailure::ConnectionLost);
      if (result.kind == BatchWriteResult::Kind::Committed) {
        result.countsKnown = progress.recordsAnswered == jobs.size();
        result.lost.push_back(why);
        result.error.reset();
      }
    } else {
      // The server's own error before the id arrived means the transaction never did anything;
      // otherwise nothing can be learned.
      result.kind =
          progress.serverEndedBeforeXid ? BatchWriteResult::Kind::Failed : BatchWriteResult::Kind::Unknown;
      result.error = DbError(e.what(), DbFailure::ConnectionLost);
    }
  }
  // Returns at once when the connection was dropped, which has already ended the transaction.
  if (progress.recordError) EndFailedTransaction();
  return FinishedBatch(std::move(result), progress.recordError, progress.failedAt, start);
}

BatchWriteResult::Kind PgDatabase::Resolve(int64_t xid, int oldPid, std::string& why) {
  const std::string lost = why;
  // Each ask connects again if needed and clears prepared_, since the connection may be new; in
  // progress, the old backend is ended and the ask repeats after 100 ms, so 20 asks sleep for at
  // least two seconds.
  for (int ask = 0; ask < kResolveAsks; ++ask) {
    try {
      link_.Connect();
      prepared_.clear();
      const PgResult status = link_.Run("SELECT txid_status(" + std::to_string(xid) + ")");
      if (!status || Failed(status.get()) || PQntuples(status.get()) != 1 || PQgetisnull(status.get(), 0, 0)) {
        why = lost + "; the server cannot tell whether its transaction committed";
        return BatchWriteResult::Kind::Unknown;
      }
      const std::string state = PQgetvalue(status.get(), 0, 0);
      if (state == "committed") {
        why = lost + "; its transaction committed";
        return BatchWriteResult::Kind::Committed;
      }
      if (state == "aborted") {
        why = lost + "; its transaction was rolled back";
        return BatchWriteResult::Kind::Failed;
      }
      // Still in progress: the old session has not noticed the link is gone.
      link_.Run("SELECT pg_terminate_backend(" + std::to_string(oldPid) + ")");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } catch (const DbError& e) {
      // A failing ask leaves the outcome unknown, and the connection is dropped so the next use
      // starts fresh.
      link_.Drop();
      why = lost + "; asking whether its transaction committed failed: " + e.what();
      return BatchWriteResult::Kind::Unknown;
    }
  }
  why = lost + "; its transaction was still in progress";
  return BatchWriteResult::Kind::Unknown;
}

}  // namespace korvex
