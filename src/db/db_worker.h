// What a job sees of the database on the thread that runs it: statements on
// a connection of its own, the writer's progress, and notes for the log. The
// main thread owns the log, the probe and the pending writes, so nothing here
// touches them: what a job noticed travels back with its result as DbNotes.
// One DbWorker per worker thread, used by that thread only (or, without
// workers, by the main thread itself).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/service_stats.h"
#include "db/catalogue.h"
#include "db/database.h"
#include "db/result_set.h"

namespace korvex {

class WriteBehind;
class WriteKeyIndex;

// What a job may take and what it must see: its deadline (the clock's tick
// count), the slow-statement threshold (below 1: never), and the writer whose
// writes its reads wait for, with the names and uids those writes touch and
// the last write queued when the job was submitted. Without a writer no
// read waits.
struct JobTerms {
  uint64_t deadlineTick = UINT64_MAX;
  int slowQueryMs = 0;
  WriteBehind* writer = nullptr;
  const WriteKeyIndex* writes = nullptr;
  uint64_t seenWrites = 0;
};

// A read a job plans, to be sent together with the other jobs' of its batch.
struct PlannedRead {
  StatementId id;
  DbParams params;
};

// A statement's figures: its time under its id, and what it says of the
// connection. A statement the server refused still reached it; one that was
// never sent (a bad table name, a wrong value count) says nothing of the
// connection. Any thread (the figures are atomics).
void RecordStatement(ServiceStats* stats, StatementId id, uint64_t startNs, const std::exception* failure = nullptr);

struct DbNote {
  std::string text;
  int level;
};

// What the main thread does with the outcome of a job's statements.
struct DbNotes {
  std::vector<DbNote> lines;  // failures, lost connections and slow statements, in order
  bool readFailed = false;    // a read failed: the reconnect probe starts
};

class DbWorker {
 public:
  // `serverTable` is read by the worker's statements and must be set before
  // the first job runs. `writer` may be null (no writer runs).
  DbWorker(std::unique_ptr<Database> engine, const Clock& clock, const std::string& serverTable,
           ServiceStats* stats = nullptr);
  DbWorker(const DbWorker&) = delete;
  DbWorker& operator=(const DbWorker&) = delete;

  // A job starts (or goes on, within a batch) under these terms.
  void BeginJob(const JobTerms& terms);
  void BeginJob(uint64_t deadlineTick, int slowQueryMs) { BeginJob(JobTerms{deadlineTick, slowQueryMs}); }
  bool PastDeadline() const { return clock_.TickMs() > terms_.deadlineTick; }
  // Waits until the writer has done every write up to `ticket`, at most until
  // the deadline. False (noted) when the time ran out first.
  bool WaitForWrites(uint64_t ticket);
  // The same for the writes queued before the job on `account`'s row: the
  // ticket waited for (0: none), or nothing when the time ran out.
  std::optional<uint64_t> WaitForAccountWrites(const std::string& account);
  // The last write queued before the job on the row of `uid`; 0 when none. A
  // read by name learns the uid only from its row: a newer write there than
  // the one waited for must come first, and the read run again.
  uint64_t UidWriteBeforeJob(int64_t uid) const;

  // The rows, or nothing when the statement failed (noted). A statement that
  // finds its connection gone runs once more on a new one.
  std::optional<ResultSet> Select(StatementId id, const DbParams& params = {});
  // The same, never run twice: a stored procedure may write, and a connection
  // lost while it ran leaves unknown what it did.
  std::optional<ResultSet> SelectOnce(StatementId id, const DbParams& params = {});
  // Several reads sent together (one round trip on an engine that pipelines
  // them): the rows of each, in their order, or nothing for one that failed
  // (noted). Reads that found the connection gone run once more on a new one.
  std::vector<std::optional<ResultSet>> SelectMany(const std::vector<PlannedRead>& reads);
  // Drops the connection; the next statement opens a new one.
  void Reconnect() { engine_->Close(); }

  Database& Engine() { return *engine_; }
  // A line for the main thread's log.
  void Note(std::string text, int level) { notes_.lines.push_back({std::move(text), level}); }
  DbNotes TakeNotes();

 private:
  std::optional<ResultSet> Run(StatementId id, const DbParams& params, bool rerunWhenLost);
  void NoteFailure(StatementId id, uint64_t startNs, const std::exception& e);
  void NoteIfSlow(StatementId id, uint64_t elapsedMs, const std::string& sql, const DbParams& params);

  std::unique_ptr<Database> engine_;
  const Clock& clock_;
  const std::string& serverTable_;
  ServiceStats* stats_;
  JobTerms terms_;
  DbNotes notes_;
};

}  // namespace korvex
