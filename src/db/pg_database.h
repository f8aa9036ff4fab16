// The native PostgreSQL engine: one libpq connection, statements prepared
// once per connection, and batches sent as one pipeline so that a batch of
// reads, or a transaction of writes with its COMMIT, costs about one round
// trip however many statements it holds.
//
// A batch of writes goes out as BEGIN, SELECT txid_current() (answered at
// once, by a flush request), the records and COMMIT in one pipeline. Whether it may run again after the connection goes
// is decided on what came back:
//  - found closed while idle, before anything was sent: sent on a new
//    connection (noted in `lost`);
//  - the server's own answer ended the session before the transaction id
//    came back, or a record failed before the link went: rolled back (Failed);
//  - the transaction id came back: a new connection asks txid_status.
//    committed -> Committed (row counts known when every record's answer had
//    come); aborted -> Failed, so the writer runs it once more; in progress
//    -> the old backend is ended with pg_terminate_backend and asked again,
//    a bounded number of times; no answer -> Unknown;
//  - anything else (no transaction id, nothing to ask): Unknown, never rerun.
// One record that fails makes the pipeline abort: the batch is Failed at that
// record and the writer runs it again without it.
//
// Reads of a batch go out with a Sync after each, so one that fails does not
// fail the others; reads left unanswered by a lost connection are sent once
// more on a new one (outside a transaction). One thread at a time.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/pg_link.h"

namespace korvex {

class PgDatabase final : public Database {
 public:
  // `applicationName` is what pg_stat_activity shows for the session.
  explicit PgDatabase(std::string connectionString, PgLimits limits = {}, std::string applicationName = "korvex");

  Dialect SqlDialect() const override { return Dialect::Postgresql; }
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

  // Runs a script of statements as one simple query (a schema).
  void ExecuteScript(const std::string& sql);

  // The server process of the connection (0 without one), for tests that end it.
  int BackendPid() const { return link_.BackendPid(); }
  // Called when a batch's transaction id has come back, before the rest of
  // its answers are read: tests break the link there.
  void OnTransactionId(std::function<void()> hook) { onTransactionId_ = std::move(hook); }
  // Breaks the connection's socket as a broken link would (unread answers
  // lost), leaving the engine to find it on its next read.
  void BreakLink();

  // How many statements a connection keeps prepared at most; past it they are all dropped and prepared anew.
  static constexpr size_t kMaxPrepared = 512;
  // How often a transaction found in progress is asked after, its old backend ended, before giving up.
  static constexpr int kResolveAsks = 20;

 private:
  struct Job {
    const std::string* sql = nullptr;
    const DbParams* params = nullptr;
    std::string key;                // the text and the kinds of its values
    std::optional<DbError> error;  // not sent: its placeholders do not match its values
  };
  struct Answer {
    PgResult result;
    std::optional<DbError> error;
  };
  // Where reading a batch of writes had got to when the connection went.
  struct WriteProgress {
    std::optional<int64_t> xid;
    int pid = 0;
    size_t recordsAnswered = 0;
    bool commitAnswered = false;
    bool serverEndedBeforeXid = false;  // its own answer to BEGIN or txid_current() ended the session
    std::optional<DbError> recordError;
    size_t failedAt = 0;
  };

  Job MakeJob(const std::string& sql, const DbParams& params) const;
  // Connected, with an idle connection that the server ended replaced first
  // (outside a transaction); `lost` hears of such a replacement.
  void Ready(std::vector<std::string>* lost);
  // Queues the preparation of every statement of `jobs` this connection lacks,
  // each with a Sync of its own; the keys queued, in order.
  std::vector<std::string> QueuePrepares(std::vector<Job>& jobs);
  // Reads the answers to QueuePrepares; `failed` gets the errors by key.
  void ReadPrepares(const std::vector<std::string>& keys, std::map<std::string, DbError>& failed);
  void QueueStatement(const Job& job);
  void QueueText(const char* sql);
  void Sync();
  // The one result of the next statement sent; ConnectionLost when the link goes.
  PgResult ReadAnswer();
  void ReadSync();
  // The error of a statement's result, with a failed preparation's own error
  // in place of the missing statement it left.
  std::optional<DbError> ErrorOf(const PGresult* result, const Job& job,
                                 const std::map<std::string, DbError>& failedPrepares) const;
  // Sends `jobs` (each with a Sync of its own) and reads their answers into
  // `answers`, skipping those already answered.
  void RunEach(std::vector<Job>& jobs, std::vector<std::optional<Answer>>& answers);
  // One statement by RunEach: its result, or its error thrown.
  PgResult RunOne(const std::string& sql, const DbParams& params);
  // Sends the batch's pipeline and reads it; throws ConnectionLost with `progress` telling how far it got.
  void SendAndReadBatch(std::vector<Job>& jobs, BatchWriteResult& result, WriteProgress& progress);
  // After a lost connection, whether the transaction `xid` committed.
  BatchWriteResult::Kind Resolve(int64_t xid, int oldPid, std::string& why);
  // Ends a transaction a failed pipeline left open.
  void EndFailedTransaction();

  std::string connectionString_;
  PgLink link_;
  std::map<std::string, std::string> prepared_;  // key -> prepared name, on the current connection
  uint64_t serial_ = 0;                          // numbers the prepared names
  bool inTransaction_ = false;                   // between Begin and Commit/Rollback
  std::function<void()> onTransactionId_;
};

}  // namespace korvex
