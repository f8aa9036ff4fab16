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

  // A job starts: it has until `deadlineTick` (the clock's tick count), and
  // statements at or above `slowQueryMs` (below 1: never) are reported slow.
  void BeginJob(uint64_t deadlineTick, int slowQueryMs);
  bool PastDeadline() const { return clock_.TickMs() > deadlineTick_; }
  // Waits until the writer has done every write up to `ticket`, at most until
  // the deadline. False (noted) when the time ran out first.
  bool WaitForWrites(WriteBehind* writer, uint64_t ticket);

  // The rows, or nothing when the statement failed (noted). A statement that
  // finds its connection gone runs once more on a new one.
  std::optional<ResultSet> Select(StatementId id, const DbParams& params = {});
  // The same, never run twice: a stored procedure may write, and a connection
  // lost while it ran leaves unknown what it did.
  std::optional<ResultSet> SelectOnce(StatementId id, const DbParams& params = {});
  // Drops the connection; the next statement opens a new one.
  void Reconnect() { engine_->Close(); }

  Database& Engine() { return *engine_; }
  DbNotes TakeNotes();

 private:
  std::optional<ResultSet> Run(StatementId id, const DbParams& params, bool rerunWhenLost);
  void Note(std::string text, int level) { notes_.lines.push_back({std::move(text), level}); }

  std::unique_ptr<Database> engine_;
  const Clock& clock_;
  const std::string& serverTable_;
  ServiceStats* stats_;
  uint64_t deadlineTick_ = UINT64_MAX;
  int slowQueryMs_ = 0;
  DbNotes notes_;
};

}  // namespace korvex
