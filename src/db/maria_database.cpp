// The MariaDB engine: prepared statements, and batches as one multi-statement text.
#include "db/maria_database.h"

#include <mysqld_error.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "base/service_stats.h"
#include "db/maria_values.h"

namespace korvex {

namespace {

// Whether `sql` is a single SELECT, which answers with exactly one result, so
// that several of them in one text are told apart by their order. Anything
// else (a CALL answers with several) runs as a prepared statement of its own.
bool IsSingleSelect(std::string_view sql) {
  // Leading blanks are skipped first, so "  SELECT 1" is tested from index 2.
  size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  constexpr std::string_view kSelect = "select";
  // Demands at least one character after "select", so a bare "select" is refused and the index
  // read on the next line stays in range. The word is compared without regard to case.
  if (sql.size() - i <= kSelect.size() || strncasecmp(sql.data() + i, kSelect.data(), kSelect.size()) != 0) {
    return false;
  }
  // The character after the keyword must end the word, so "selection" or "select_x" is refused. A
  // ';' anywhere, even inside a literal, also refuses the text, because the joined text is split
  // on ';'.
  const unsigned char after = static_cast<unsigned char>(sql[i + kSelect.size()]);
  return !std::isalnum(after) && after != '_' && sql.find(';') == std::string_view::npos;
}

// Example message: "2 placeholder(s) for 3 value(s)" when the SQL has two '?' and three values
// were given.
DbError PlaceholderMismatch(size_t placeholders, size_t values) {
  return DbError("MariaDB: the statement has " + std::to_string(placeholders) + " placeholder(s) for " +
                 std::to_string(values) + " value(s)");
}

std::string DrawWriterId() {
  std::random_device device;
  char id[20];
  // Two draws, each printed as at least 8 hex digits, make a 16-character id that fits the 20-byte
  // buffer with its terminator.
  std::snprintf(id, sizeof id, "%08x%08x", device(), device());
  return id;
}

}  // namespace

// link_ is built from connectionString_ after that member is set, which relies on
// connectionString_ being declared before link_ in the class. An empty writerId draws a random
// one.
MariaDatabase::MariaDatabase(std::string connectionString, MariaLimits limits, std::string writerId)
    : connectionString_(std::move(connectionString)),
      link_(connectionString_, limits),
      writerId_(writerId.empty() ? DrawWriterId() : std::move(writerId)) {}

MariaDatabase::~MariaDatabase() { Close(); }

void MariaDatabase::CloseStatements() {
  // After the link is dropped the connector has let go of them; this frees them.
  for (auto& [sql, stmt] : prepared_) mysql_stmt_close(stmt);
  // The map is emptied so no freed handle can be found again by Prepared.
  prepared_.clear();
}

void MariaDatabase::Close() {
  // The link is dropped before the statements are freed, following the order stated in
  // CloseStatements. The transaction flag is cleared so the next Ready connects instead of
  // throwing.
  link_.Drop();
  CloseStatements();
  inTransaction_ = false;
}

void MariaDatabase::BreakLink() {
  if (!link_.Connected()) return;
  // Opening an unconnected TCP socket and dup2-ing it over the connection's descriptor leaves the
  // same descriptor number open but with no peer. The connector's next read or write on it then
  // fails as a broken link would.
  const int fd = static_cast<int>(mysql_get_socket(link_.Raw()));
  const int dead = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || dead < 0) return;
  dup2(dead, fd);
  close(dead);
}

void MariaDatabase::Ready(std::vector<std::string>* lost) {
  // An idle link is probed only outside a transaction. AliveWhileIdle drops a link it finds ended,
  // so its statements are freed here as belonging to that connection.
  if (link_.Connected() && !inTransaction_ && !link_.AliveWhileIdle()) {
    CloseStatements();
    if (lost) lost->push_back("connection found closed before sending; sent on a new one");
  }
  if (link_.Connected()) return;
  CloseStatements();
  // Inside a transaction a lost connection is not silently replaced, since the transaction's work
  // went with it. The flag is cleared first so that a later call reconnects.
  if (inTransaction_) {
    inTransaction_ = false;
    throw DbError("MariaDB: the transaction's connection is gone", DbFailure::ConnectionLost);
  }
  link_.Connect();
}

void MariaDatabase::ThrowStatementError(MYSQL_STMT* stmt, const std::string& sql) {
  const unsigned code = mysql_stmt_errno(stmt);
  std::string message = mysql_stmt_error(stmt);
  if (message.empty()) message = "statement failed";
  const bool lost = MariaConnectionLost(code);
  // ER_UNKNOWN_STMT_HANDLER means the server no longer knows this handle. Only that cached handle
  // is discarded, so the next call prepares the SQL again.
  if (lost || code == ER_UNKNOWN_STMT_HANDLER) {
    // The statement handle is of no further use; a lost link takes every other one too.
    if (lost) link_.Drop();
    // With the link still up, only this statement is closed and removed. When the link is lost,
    // CloseStatements frees all of them after the Drop above.
    if (auto it = prepared_.find(sql); it != prepared_.end() && !lost) {
      mysql_stmt_close(it->second);
      prepared_.erase(it);
    }
    if (lost) CloseStatements();
  }
  throw DbError(link_.Masked("MariaDB: " + message), lost ? DbFailure::ConnectionLost : DbFailure::Statement);
}

MYSQL_STMT* MariaDatabase::Prepared(const std::string& sql) {
  // The cache is keyed by the exact SQL text, so texts that differ only in spacing are prepared
  // separately.
  if (auto it = prepared_.find(sql); it != prepared_.end()) return it->second;
  // At kMaxPrepared (512) every handle is closed at once, not only the oldest, and the cache
  // starts over.
  if (prepared_.size() >= kMaxPrepared) CloseStatements();
  MYSQL_STMT* stmt = mysql_stmt_init(link_.Raw());
  if (!stmt) throw DbError("MariaDB: out of memory for a statement");
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
    // The error code and text are read before the handle is closed, since they live in the handle.
    // A failed prepare is never cached.
    const unsigned code = mysql_stmt_errno(stmt);
    const std::string message = link_.Masked(std::string("MariaDB: ") + mysql_stmt_error(stmt));
    mysql_stmt_close(stmt);
    if (MariaConnectionLost(code)) {
      link_.Drop();
      CloseStatements();
      throw DbError(message, DbFailure::ConnectionLost);
    }
    throw DbError(message);
  }
  prepared_.emplace(sql, stmt);
  return stmt;
}

MYSQL_STMT* MariaDatabase::Run(const std::string& sql, const DbParams& params) {
  Ready(nullptr);
  MYSQL_STMT* stmt = Prepared(sql);
  // Counts are checked before binding. For example, "WHERE a=? AND b=?" with one value throws "2
  // placeholder(s) for 1 value(s)".
  if (mysql_stmt_param_count(stmt) != params.size()) throw PlaceholderMismatch(mysql_stmt_param_count(stmt), params.size());
  MariaParams binds(params);
  if (mysql_stmt_bind_param(stmt, binds.Binds()) != 0 || mysql_stmt_execute(stmt) != 0) {
    ThrowStatementError(stmt, sql);
  }
  // Only statements with result columns store their rows client-side, so the caller can fetch them
  // after Run returns.
  if (mysql_stmt_field_count(stmt) > 0 && mysql_stmt_store_result(stmt) != 0) ThrowStatementError(stmt, sql);
  return stmt;
}

ResultSet MariaDatabase::Select(const std::string& sql, const DbParams& params) {
  MYSQL_STMT* stmt = Run(sql, params);
  std::optional<ResultSet> rows = FetchRows(stmt);
  // FetchRows yields nothing when fetching failed, and the handle's error is then reported.
  if (!rows) ThrowStatementError(stmt, sql);
  // The stored result is freed so the cached handle can be executed again.
  mysql_stmt_free_result(stmt);
  return std::move(*rows);
}

int64_t MariaDatabase::Execute(const std::string& sql, const DbParams& params) {
  MYSQL_STMT* stmt = Run(sql, params);
  const my_ulonglong affected = mysql_stmt_affected_rows(stmt);
  mysql_stmt_free_result(stmt);
  // Connector/C reports an error as (my_ulonglong)-1, which is returned as 0 rows.
  return affected == static_cast<my_ulonglong>(-1) ? 0 : static_cast<int64_t>(affected);
}

std::vector<BatchReadResult> MariaDatabase::SelectMany(std::span<const BatchRead> reads) {
  std::vector<std::optional<BatchReadResult>> answers(reads.size());
  std::vector<std::string> texts(reads.size());
  std::vector<size_t> together, alone;
  for (size_t i = 0; i < reads.size(); ++i) {
    // Reads that are not a lone SELECT go by the prepared path one at a time. Lone SELECTs have
    // their values written in as literals and are joined into one text.
    if (!IsSingleSelect(*reads[i].sql)) {
      alone.push_back(i);
      continue;
    }
    size_t count = 0;
    std::optional<std::string> text = InlineValues(*reads[i].sql, *reads[i].params, count);
    if (!text) {
      // A read whose placeholder count does not match its values gets that error here and is never
      // sent.
      answers[i] = BatchReadResult{std::nullopt, PlaceholderMismatch(count, reads[i].params->size())};
      continue;
    }
    texts[i] = std::move(*text);
    together.push_back(i);
  }
  std::optional<DbError> gone;
  // A read has no effect: those a lost connection left unanswered go once more on a new one.
  for (int attempt = 0; attempt < 2 && !together.empty(); ++attempt) {
    try {
      Ready(nullptr);
      ReadTogether(texts, together, answers);
      gone.reset();
      break;
    } catch (const DbError& e) {
      gone = e;
      // A failure other than a lost connection (for example NoConnection from Ready) is not
      // retried. Nothing is retried inside a transaction either, whose session cannot be replaced.
      if (!e.ConnectionLost() || inTransaction_) break;
    }
  }
  for (const size_t i : alone) {
    // Once the connection is known gone, the remaining prepared reads are not tried. They stay
    // unanswered and receive `gone` below.
    if (gone) break;
    try {
      answers[i] = BatchReadResult{Select(*reads[i].sql, *reads[i].params), std::nullopt};
    } catch (const DbError& e) {
      answers[i] = BatchReadResult{std::nullopt, e};
      // A statement failure belongs to that read alone. Any other kind stops the reads after it.
      if (e.Kind() != DbFailure::Statement) gone = e;
    }
  }
  std::vector<BatchReadResult> out(reads.size());
  for (size_t i = 0; i < reads.size(); ++i) {
    if (answers[i]) {
      out[i] = std::move(*answers[i]);
    } else {
      // Every read left without an answer carries the connection-level error.
      out[i].error = gone;
    }
  }
  return out;
}

void MariaDatabase::ReadTogether(const std::vector<std::string>& texts, const std::vector<size_t>& reads,
                                 std::vector<std::optional<BatchReadResult>>& answers) {
  MYSQL* conn = link_.Raw();
  // Dropping the link and freeing its statements before rethrowing leaves `answers` as filled so
  // far, for the caller's retry.
  const auto lost = [&](const DbError& error) {
    link_.Drop();
    CloseStatements();
    throw error;
  };
  // Each pass answers at least its first read, with rows or its failure.
  for (;;) {
    // Each pass joins only the unanswered reads. For reads A, B, C where B fails, the first pass
    // "A;B;C" answers A with rows and B with its error, and the next pass sends "C" alone.
    std::vector<size_t> sent;
    std::string text;
    for (const size_t i : reads) {
      if (answers[i]) continue;
      if (!sent.empty()) text += ';';
      text += texts[i];
      sent.push_back(i);
    }
    if (sent.empty()) return;
    int status = mysql_real_query(conn, text.data(), text.size());
    // k indexes `sent`, so sent[k] is the read whose result is being read.
    for (size_t k = 0;; ++k) {
      // A nonzero status comes from mysql_real_query for k = 0, or from mysql_next_result for a
      // later k. Either way it is the failure of statement k.
      if (status != 0) {
        // The server runs nothing of a text after a statement that failed:
        // the reads after this one go again in the next pass.
        const DbError error = link_.LastError("MariaDB: statement failed");
        if (error.ConnectionLost()) lost(error);
        answers[sent[k]] = BatchReadResult{std::nullopt, error};
        break;
      }
      const MariaResult rows(mysql_store_result(conn));
      // No result while the statement had columns means its rows did not arrive, which is treated
      // as a lost link.
      if (!rows && mysql_field_count(conn) != 0) lost(link_.LastError("MariaDB: the rows of a read were lost"));
      // A statement without columns answers with an empty ResultSet.
      answers[sent[k]] = BatchReadResult{rows ? TextRows(rows.get()) : ResultSet(), std::nullopt};
      status = mysql_next_result(conn);
      // A negative status means no more results. Zero means another result follows.
      if (status < 0) break;
      // A result beyond the last sent read would misalign answers and reads, so the link is
      // dropped instead.
      if (k + 1 == sent.size()) lost(DbError("MariaDB: more answers came than reads were sent"));
    }
  }
}

void MariaDatabase::ExecuteScript(const std::string& sql) {
  Ready(nullptr);
  // RunText reads every result of the script, so a failure in any statement throws.
  link_.RunText(sql);
}

void MariaDatabase::Begin() {
  Ready(nullptr);
  link_.RunText("START TRANSACTION");
  // The flag is set only after START TRANSACTION succeeded.
  inTransaction_ = true;
}

void MariaDatabase::Commit() {
  if (!link_.Connected()) {
    inTransaction_ = false;
    throw DbError("MariaDB: no transaction on a closed connection", DbFailure::ConnectionLost);
  }
  // The flag is cleared before COMMIT is sent, so a failing COMMIT does not leave the engine
  // believing a transaction is still open.
  inTransaction_ = false;
  link_.RunText("COMMIT");
}

void MariaDatabase::Rollback() {
  inTransaction_ = false;
  // Without a connection there is nothing to send. The transaction went with the session.
  if (!link_.Connected()) return;
  link_.RunText("ROLLBACK");
}

void MariaDatabase::EndFailedTransaction() {
  if (!link_.Connected()) return;
  try {
    link_.RunText("ROLLBACK");
  } catch (const DbError&) {
    // The inner comment states the reason for closing; Close also clears inTransaction_.
    Close();  // the transaction goes with the connection
  }
}

void MariaDatabase::SendAndReadBatch(const std::string& text, size_t records, BatchWriteResult& result,
                                     Progress& progress) {
  MYSQL* conn = link_.Raw();
  // Statements of the text: START TRANSACTION, the mark, the records, COMMIT.
  const size_t firstRecord = 2;
  // Statement steps are 0 START TRANSACTION, 1 the mark, then the records, then COMMIT. With 3
  // records the records are steps 2–4 and commitStep is 5, so step 3 is record index 1.
  const size_t commitStep = firstRecord + records;
  const auto fail = [&](size_t step) {
    const DbError error = link_.LastError("MariaDB: statement failed");
    // A lost link is thrown after dropping, for RunBatch to resolve. Any other failure is recorded
    // in `progress` and the function returns normally.
    if (error.ConnectionLost()) {
      link_.Drop();
      throw error;
    }
    if (step >= firstRecord && step < commitStep) {
      progress.recordError = error;
      progress.failedAt = step - firstRecord;
    } else {
      // The transaction itself or its mark failed: no record can commit.
      progress.recordError =
          step == 1 ? DbError("MariaDB: the batch's mark in korvex_batch_mark failed: " + std::string(error.what()))
                    : error;
      // failedAt equal to the record count means no single record is to blame and none committed.
      progress.failedAt = records;
    }
  };
  // Sending and reading are separate calls, so the hook runs after the text went out but before
  // any answer is read.
  const bool sent = mysql_send_query(conn, text.data(), text.size()) == 0;
  if (sent && onBatchSent_) {
    // The hook is run from a copy. Replacing onBatchSent_ inside the hook would otherwise destroy
    // the function object while it runs.
    const std::function<void()> hook = onBatchSent_;  // the hook may replace itself
    hook();
  }
  // A failed send, or a failure in the first answer (START TRANSACTION), counts as step 0.
  if (!sent || mysql_read_query_result(conn) != 0) {
    fail(0);
    return;
  }
  for (size_t step = 0;; ++step) {
    // Any rows are discarded; only affected-row counts matter here.
    if (MYSQL_RES* rows = mysql_store_result(conn)) mysql_free_result(rows);
    const my_ulonglong affected = mysql_affected_rows(conn);
    if (step >= firstRecord && step < commitStep) {
      result.counts[step - firstRecord] = affected == static_cast<my_ulonglong>(-1) ? 0 : static_cast<int64_t>(affected);
    }
    // progress.step counts the statements answered so far. RunBatch compares it with the record
    // count plus 2 to tell whether every record's count was read.
    progress.step = step + 1;
    if (step == commitStep) progress.commitAnswered = true;
    const int next = mysql_next_result(conn);
    if (next < 0) return;
    // A positive value means statement step + 1 failed. The server runs nothing after it, so
    // reading stops.
    if (next > 0) {
      fail(step + 1);
      return;
    }
  }
}

BatchWriteResult MariaDatabase::RunBatch(std::span<const BatchWrite> writes) {
  // Inside a caller's transaction the batch goes through the base class's path, since this path
  // opens its own transaction.
  if (inTransaction_) return Database::RunBatch(writes);
  BatchWriteResult result;
  result.counts.assign(writes.size(), 0);
  result.elapsedNs.assign(writes.size(), 0);
  // The token is the writer id plus a serial that grows with each batch on this engine. For writer
  // "w1", the seventh batch's token is "w1-7".
  const std::string token = writerId_ + "-" + std::to_string(++serial_);
  // The upsert inserts the writer's row on its first batch and later only overwrites its token.
  // The row thus holds the token of the last batch that committed.
  std::string text = "START TRANSACTION;INSERT INTO korvex_batch_mark (writer, token) VALUES ('" + writerId_ + "', '" +
                     token + "') ON DUPLICATE KEY UPDATE token = '" + token + "'";
  for (size_t i = 0; i < writes.size(); ++i) {
    size_t count = 0;
    const std::optional<std::string> record = InlineValues(*writes[i].sql, *writes[i].params, count);
    // A placeholder mismatch stops the batch before anything is sent. failedAt names the record.
    if (!record) {
      result.kind = BatchWriteResult::Kind::Failed;
      result.error = PlaceholderMismatch(count, writes[i].params->size());
      result.failedAt = i;
      return result;
    }
    text += ';';
    text += *record;
  }
  text += ";COMMIT";

  const uint64_t start = MonotonicNs();
  try {
    // Ready may replace an idle connection that the server ended; that is noted in result.lost. If
    // it throws, nothing was sent and the batch is Failed.
    Ready(&result.lost);
  } catch (const DbError& e) {
    result.kind = BatchWriteResult::Kind::Failed;
    result.error = e;
    return result;
  }
  Progress progress;
  // The session id is taken before sending, so Resolve can still end that session after the link
  // is gone.
  const unsigned long session = link_.SessionId();
  try {
    SendAndReadBatch(text, writes.size(), result, progress);
  } catch (const DbError& e) {
    CloseStatements();
    // Once COMMIT's answer has arrived the batch is known committed and needs no resolving.
    // Otherwise Resolve decides whether it committed.
    if (!progress.commitAnswered) {
      std::string why = e.what();
      result.kind = Resolve(token, session, why);
      if (result.kind == BatchWriteResult::Kind::Committed) {
        // Counts are known only if every record's answer came before the link went. With 3 writes
        // that requires step >= 5.
        result.countsKnown = progress.step >= writes.size() + 2;
        result.lost.push_back(why);
      } else {
        result.error = DbError(why, DbFailure::ConnectionLost);
      }
    }
  }
  // The server stopped at the failing record without reaching COMMIT, so the open transaction is
  // rolled back.
  if (progress.recordError) EndFailedTransaction();
  return FinishedBatch(std::move(result), progress.recordError, progress.failedAt, start);
}

BatchWriteResult::Kind MariaDatabase::Resolve(const std::string& token, unsigned long oldSession, std::string& why) {
  // The original loss message is kept, and each outcome appends its reason to it.
  const std::string lost = why;
  const std::string id = std::to_string(oldSession);
  // There are up to kResolveAsks (30) tries, 100 ms apart, so the wait for the old session to end
  // is about 3 seconds plus query time.
  for (int ask = 0; ask < kResolveAsks; ++ask) {
    try {
      // Connect drops whatever remains and opens a new session. Statements of the old connection
      // are freed.
      link_.Connect();
      CloseStatements();
      try {
        link_.RunText("KILL CONNECTION " + id);
      } catch (const DbError& e) {
        if (e.ConnectionLost()) throw;  // an unknown id is a session gone already
      }
      // A count of 0 means the old session is gone, so its transaction is over, committed or
      // rolled back. A NULL answer counts as 1, meaning still there.
      if (link_.QueryInteger("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id).value_or(1) ==
          0) {
        // One row with the token means the batch committed and none means it did not. A NULL
        // answer becomes -1 and leaves the outcome Unknown.
        const int64_t marks =
            link_.QueryInteger("SELECT COUNT(*) FROM korvex_batch_mark WHERE token = '" + token + "'").value_or(-1);
        if (marks == 1) {
          why = lost + "; its transaction committed";
          return BatchWriteResult::Kind::Committed;
        }
        if (marks == 0) {
          why = lost + "; its transaction did not commit";
          return BatchWriteResult::Kind::Failed;
        }
        why = lost + "; the server cannot tell whether its transaction committed";
        return BatchWriteResult::Kind::Unknown;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } catch (const DbError& e) {
      // Any failure while asking closes the connection and leaves the batch Unknown, so it is
      // never rerun.
      Close();
      why = lost + "; asking whether its transaction committed failed: " + e.what();
      return BatchWriteResult::Kind::Unknown;
    }
  }
  why = lost + "; its old session was still there";
  return BatchWriteResult::Kind::Unknown;
}

}  // namespace korvex
