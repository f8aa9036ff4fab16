// The native MariaDB/MySQL engine: one Connector/C connection, statements
// prepared once per connection, and a batch of writes sent as one text of
// several statements so that it costs about one round trip.
//
// A batch goes out as
//   START TRANSACTION; <mark>; <record>; ...; COMMIT
// with each record's values written in as literals that cannot change what
// it does (integers as digits, text and bytes as hex), and its answers are
// read one by one for the records' affected rows. The server stops at the
// first statement that fails: a failing record is rolled back and the batch
// is Failed at it, so the writer runs the others again without it.
//
// The mark is this engine's row of korvex_batch_mark set to a token new for
// each batch, inside the batch's transaction: it commits exactly when the
// records do. Whether a batch whose connection went may run again is decided
// on what came back:
//  - found closed while idle, before anything was sent: sent on a new
//    connection (noted in `lost`);
//  - the COMMIT's answer came: Committed;
//  - a record had failed before the link went: rolled back (Failed);
//  - anything else: a new connection ends the old session (KILL, by the id
//    the server gave it) and waits until the server lists it no more, so
//    that its transaction is over, committed or rolled back; then the token
//    in the mark row tells which: Committed or Failed. A question that
//    cannot be answered in a bounded number of tries leaves it Unknown,
//    never rerun.
// MariaDB's XA would say the same at the price of two more round trips per
// batch; the mark costs one row per writer.
//
// Reads of a batch go out as one text of SELECTs too, their values written
// in as literals the same way, and each result is read into the same types
// the prepared path gives. One that fails gives that read its failure; the
// server runs nothing of the text after it, so the reads after it go out
// again in a text of their own. Reads left unanswered by a lost connection
// are sent once more on a new one (outside a transaction). One thread at a time.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/maria_link.h"

namespace korvex {

class MariaDatabase final : public Database {
 public:
  // `writerId` names this engine's mark row; empty draws one.
  explicit MariaDatabase(std::string connectionString, MariaLimits limits = {}, std::string writerId = {});
  ~MariaDatabase() override;

  Dialect SqlDialect() const override { return Dialect::Mariadb; }
  ResultSet Select(const std::string& sql, const DbParams& params) override;
  int64_t Execute(const std::string& sql, const DbParams& params) override;
  std::vector<BatchReadResult> SelectMany(std::span<const BatchRead> reads) override;
  BatchWriteResult RunBatch(std::span<const BatchWrite> writes) override;
  bool PipelinesBatches() const override { return true; }
  void Close() override;
  void Interrupt() override { link_.Interrupt(); }
  void Begin() override;
  void Commit() override;
  void Rollback() override;

  // Runs a script of statements as one text (a schema).
  void ExecuteScript(const std::string& sql);

  // The server's id of the session (0 without one), for tests that end it.
  unsigned long SessionId() const { return link_.SessionId(); }
  // Called when a batch's text has gone out, before its answers are read:
  // tests end or break the link there.
  void OnBatchSent(std::function<void()> hook) { onBatchSent_ = std::move(hook); }
  // Breaks the connection's socket as a broken link would, leaving the
  // engine to find it on its next read.
  void BreakLink();

  static constexpr size_t kMaxPrepared = 512;
  // How often the end of a lost batch's session is waited for (100 ms apart).
  static constexpr int kResolveAsks = 30;

 private:
  struct Progress {
    size_t step = 0;  // statements of the text answered
    bool commitAnswered = false;
    std::optional<DbError> recordError;
    size_t failedAt = 0;
  };

  // Connected, with an idle connection that the server ended replaced first
  // (outside a transaction); `lost` hears of such a replacement.
  void Ready(std::vector<std::string>* lost);
  void CloseStatements();
  MYSQL_STMT* Prepared(const std::string& sql);
  // Prepares and executes; the statement is left with its result stored.
  MYSQL_STMT* Run(const std::string& sql, const DbParams& params);
  [[noreturn]] void ThrowStatementError(MYSQL_STMT* stmt, const std::string& sql);
  // Sends the unanswered reads of `reads` (indices into `texts`) as one text,
  // again after a failed one, until each has its rows or its failure;
  // ConnectionLost is thrown with what was answered kept.
  void ReadTogether(const std::vector<std::string>& texts, const std::vector<size_t>& reads,
                    std::vector<std::optional<BatchReadResult>>& answers);
  void SendAndReadBatch(const std::string& text, size_t records, BatchWriteResult& result, Progress& progress);
  BatchWriteResult::Kind Resolve(const std::string& token, unsigned long oldSession, std::string& why);
  void EndFailedTransaction();

  std::string connectionString_;
  MariaLink link_;
  std::string writerId_;
  uint64_t serial_ = 0;
  std::map<std::string, MYSQL_STMT*> prepared_;
  bool inTransaction_ = false;
  std::function<void()> onBatchSent_;
};

}  // namespace korvex
