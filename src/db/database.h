// The engine boundary of the query layer: runs one statement text with bound
// values on the one connection. Engines throw DbError with the engine's own
// message; the query layer decides what to log. One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/catalogue.h"
#include "db/result_set.h"

namespace korvex {

// What a failure says of the connection.
enum class DbFailure {
  Statement,       // the statement itself failed; the connection is fine
  ConnectionLost,  // the connection it went out on is gone (a server restart, a
                   // dropped link): a new connection may well run it
  NoConnection,    // no connection could be made (server down, file missing)
};

class DbError : public std::runtime_error {
 public:
  explicit DbError(const std::string& message, DbFailure kind = DbFailure::Statement)
      : std::runtime_error(message), kind_(kind) {}

  DbFailure Kind() const { return kind_; }
  bool ConnectionLost() const { return kind_ == DbFailure::ConnectionLost; }

 private:
  DbFailure kind_;
};

// One read of a batch: a statement text and its bound values, both owned by the caller.
struct BatchRead {
  const std::string* sql = nullptr;
  const DbParams* params = nullptr;
};

// What one read of a batch found: its rows, or the failure it met.
struct BatchReadResult {
  std::optional<ResultSet> rows;
  std::optional<DbError> error;
};

// One record of a batch of writes: a statement text and its bound values, both owned by the caller.
struct BatchWrite {
  const std::string* sql = nullptr;
  const DbParams* params = nullptr;
};

// How the transaction of a batch of writes ended.
struct BatchWriteResult {
  enum class Kind {
    Committed,  // every record applied
    Failed,     // certainly not applied (rolled back, or never sent)
    Unknown,    // the connection went while the COMMIT may have been applied
  };
  Kind kind = Kind::Committed;
  // Committed: the affected rows of each record (0 where `countsKnown` is false).
  std::vector<int64_t> counts;
  bool countsKnown = true;
  // Monotonic nanoseconds each record took, its share of the COMMIT included.
  std::vector<uint64_t> elapsedNs;
  // Failed for a record's own sake (DbFailure::Statement): which one; the
  // record count when the COMMIT itself failed.
  size_t failedAt = 0;
  std::optional<DbError> error;  // Failed or Unknown: why
  // Connections found gone and mended on the way without risk to the batch.
  std::vector<std::string> lost;
};

// The end of an engine's own RunBatch: a record that failed (so its
// transaction was rolled back) makes the batch Failed at that record, with no
// counts; every record is given the batch's time since `startNs`.
BatchWriteResult FinishedBatch(BatchWriteResult result, const std::optional<DbError>& recordError, size_t failedAt,
                               uint64_t startNs);

class Database {
 public:
  virtual ~Database() = default;

  virtual Dialect SqlDialect() const = 0;
  // Rows of a row-returning statement. Opens the connection when it is closed.
  virtual ResultSet Select(const std::string& sql, const DbParams& params) = 0;
  // Affected-row count of a statement that returns no rows.
  virtual int64_t Execute(const std::string& sql, const DbParams& params) = 0;
  // The rows of several reads, in their order. An engine that can pipeline
  // sends them all before it reads the first answer, so the batch costs one
  // round trip; this one runs them one after another. Once the connection is
  // found gone, the reads after it fail the same way without being tried.
  virtual std::vector<BatchReadResult> SelectMany(std::span<const BatchRead> reads) {
    std::vector<BatchReadResult> out;
    out.reserve(reads.size());
    std::optional<DbError> gone;
    for (const BatchRead& read : reads) {
      if (gone) {
        out.push_back({std::nullopt, gone});
        continue;
      }
      try {
        out.push_back({Select(*read.sql, *read.params), std::nullopt});
      } catch (const DbError& e) {
        out.push_back({std::nullopt, e});
        if (e.Kind() != DbFailure::Statement) gone = e;
      }
    }
    return out;
  }
  // The records in one transaction. An engine that can pipeline sends them and
  // the COMMIT together, so the batch costs one round trip; this one runs
  // Begin, each record and Commit one after another. Failed means the server
  // certainly did not apply the batch: a statement failed (the transaction
  // was rolled back) or the connection was lost before COMMIT went out.
  // Unknown: lost after COMMIT went out and before its answer came back.
  virtual BatchWriteResult RunBatch(std::span<const BatchWrite> writes);
  // Whether RunBatch is the engine's own (one pipeline) rather than the
  // statements one after another.
  virtual bool PipelinesBatches() const { return false; }
  // Drops the connection and every prepared statement; the next statement reconnects.
  virtual void Close() = 0;
  // Any thread: a statement waiting on the network ends at once, its
  // connection closed under it (the next call connects anew). An engine
  // without a socket of its own leaves it to its time-outs.
  virtual void Interrupt() {}
  // One transaction around the statements between Begin and Commit; Rollback
  // ends it without them (and does nothing without a connection).
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // Makes the committed writes safe from a power loss where the engine defers
  // that (called now and then; nothing by default).
  virtual void Checkpoint() {}
};

// Runs `call`, a statement on `db`. When it fails because the connection was
// lost, `onLost` hears the failure, the connection is dropped and `call` runs
// once more on a new one; a second failure goes to the caller. The failure may
// also have come while the statement was in flight, after the server had run
// it: the second run then repeats it.
template <typename Call, typename OnLost>
auto RunReconnecting(Database& db, Call&& call, OnLost&& onLost) -> decltype(call()) {
  try {
    return call();
  } catch (const DbError& e) {
    if (!e.ConnectionLost()) throw;
    onLost(e);
  }
  db.Close();
  return call();
}

}  // namespace korvex
