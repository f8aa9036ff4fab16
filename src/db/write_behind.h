// The writes nobody waits for the answer of, run on a thread of their own over
// a connection of their own: taken in the order they were queued, committed in
// batches of one transaction each, and their outcomes handed back in that
// order. The caller learns when outcomes are ready through `onOutcomes`
// (called on the writer thread) and takes them on its own thread.
//
// A write is never applied twice: a transaction is run again (once, on a new
// connection) only when its connection was lost before COMMIT, which the
// server rolls back. A connection lost during COMMIT leaves the outcome
// unknown, and its records are reported so rather than run again. An engine
// that sends the records and the COMMIT in one pipeline decides which of the
// two a loss was (see RunBatch of the engine), and may resolve it on a new
// connection: committed, or certainly rolled back and run once more.
//
// Terms. A daemon that shares its database with another writes only within
// a term it holds: while one is set, every transaction begins with its fence
// statement, which fails on the server once another daemon's term began, so
// a write of an old term either commits before the takeover or not at all,
// and is never run again. Once the term ends, what is queued is dropped
// unrun, as are later records until the next term.
//
// One record that fails for its own sake (a constraint, a bad statement)
// fails alone: it gets its error and the rest of its batch runs again without
// it, in the same order. After kRerunsWithout such records in one batch, or
// when the COMMIT itself fails, the rest runs one record per transaction.
//
// Queue, Depth, WaitFor, RequestCheckpoint and GiveUp: any thread, and none
// of them waits for the writer (WaitFor waits at most its limit). TakeOutcomes,
// TakeCheckpointFailure and Stop: the one thread that handles the outcomes.
// The engine is used by the writer thread only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/service_stats.h"
#include "db/database.h"
#include "db/stoppable_database.h"

namespace korvex {

struct WriteOutcome {
  uint64_t ticket = 0;
  int64_t count = 0;  // affected rows
  // The engine's message when it failed, or, with `unknown`, how the connection went; empty when it ran.
  std::string error;
  // The connection was lost during the COMMIT of its transaction: the server
  // may or may not have applied it. It is not run again.
  bool unknown = false;
  std::string lost;        // a connection found gone before COMMIT (the transaction then ran once more)
  uint64_t elapsedMs = 0;  // running it, and the commit of its batch
  uint64_t elapsedNs = 0;  // the same in monotonic nanoseconds, for the statement counts
  // It failed for want of a connection, not for its own sake.
  bool unreachable = false;
  // Not written: no term of this daemon's (ended before it ran, or refused
  // by the server's fence). Never run again.
  bool fenced = false;
};

// The statement a term's transactions begin with: it fails unless the term
// is still the database's current one.
struct TermFence {
  std::string sql;
  DbParams params;
};

class WriteBehind {
 public:
  // Records queued or running at most; Queue refuses more.
  static constexpr size_t kDefaultCapacity = 4096;
  // The daemon's reserve: places of the capacity only reserved records may
  // take, so the writes a client's reply waits for (its login record) still
  // find room while world reports and statistics have filled the rest. A
  // client in the dialogue has two or three such writes on their way at most,
  // so this is far more than the client slots can ask for.
  static constexpr size_t kReplyReserve = 1024;
  // Records in one transaction at most.
  static constexpr size_t kBatch = 256;

  // `stats`, when given, shows the depth and the commit times. The engine
  // times the records in monotonic time; `clock` is no longer read.
  // `reserve` (at most `capacity`) is kept for reserved records.
  WriteBehind(std::unique_ptr<Database> engine, const Clock& clock, std::function<void()> onOutcomes,
              ServiceStats* stats = nullptr, size_t capacity = kDefaultCapacity, size_t reserve = 0);
  // Stop.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // The record's ticket: 1, 2, 3... in the order of the calls; 0 when the
  // writer already holds its capacity (the record is not taken). An ordinary
  // record finds the writer full once only the reserve is left; a `reserved`
  // one may take that too.
  // Without `wake` the writer is not woken for it yet: Wake does that, and so
  // does a WaitFor.
  uint64_t Queue(std::string sql, DbParams params, bool reserved = false, bool wake = true);
  // Wakes the writer for the records queued without a wake; nothing when none is owed.
  void Wake();
  // Records queued or running.
  size_t Depth() const;
  size_t Capacity() const { return capacity_; }
  // Every outcome ready so far, in ticket order.
  std::vector<WriteOutcome> TakeOutcomes();
  // Until the outcome of `ticket` is ready; false when `limit` passed first.
  bool WaitFor(uint64_t ticket, std::chrono::milliseconds limit);
  // The engine's checkpoint, run by the writer between two batches in queue
  // order: after the records queued so far, before those queued later.
  void RequestCheckpoint();
  // The message of a checkpoint that failed since the last take; empty when none.
  std::string TakeCheckpointFailure();
  // From now on every transaction checks this term first.
  void BeginTerm(TermFence fence);
  // The records queued so far and later ones, until the next term, are not
  // run: each gets a `fenced` outcome. A batch already running ends by its fence.
  void EndTerm();
  // A stop that cannot wait any longer: the records not yet running are
  // dropped without an outcome, and the batch that runs fails at its next
  // call to the engine (one already inside it ends by the engine's time-outs).
  void GiveUp();
  // Runs what is still queued (each batch bounded by the engine's time-outs;
  // nothing after GiveUp), then ends the thread. Once only; the destructor's.
  void Stop();

 private:
  struct Record {
    uint64_t ticket = 0;
    std::string sql;
    DbParams params;
  };
  // How one transaction ended.
  struct Ending {
    enum Kind { Committed, Failed, Unknown, Fenced } kind = Committed;
    std::string message;
    DbFailure failure = DbFailure::Statement;
    size_t failedAt = 0;  // Failed for a record's own sake: its place among the records run
  };
  // Records that failed for their own sake, each rerun of a batch dropping
  // one, before the rest of the batch goes one record per transaction.
  static constexpr size_t kRerunsWithout = 4;
  static constexpr const char* kCountsUnknown =
      "connection lost after the COMMIT went out; the server reports it committed, the row count is unknown";

  void Run();
  std::vector<WriteOutcome> RunBatch(const std::vector<Record>& batch, const std::optional<TermFence>& term);
  // The records of `batch` at the places `live` in one transaction of the
  // engine; run once more on a new connection when the connection was lost
  // before COMMIT. Fills their outcomes when it commits.
  Ending RunTransaction(const std::vector<Record>& batch, const std::vector<size_t>& live,
                        const std::optional<TermFence>& term, std::vector<WriteOutcome>& outcomes);
  // Each of those records in a transaction of its own, so one failing statement fails alone.
  void RunOneByOne(const std::vector<Record>& batch, const std::vector<size_t>& live,
                   const std::optional<TermFence>& term, std::vector<WriteOutcome>& outcomes);
  static void Fail(WriteOutcome& outcome, const Ending& ending);
  void RunCheckpoint();
  void PublishDepth();                                                                       // with mutex_ held
  bool CheckpointDue() const { return checkpointWanted_ && finished_ >= checkpointAfter_; }  // with mutex_ held

  StoppableDatabase* gate_;           // the engine's stop switch: any thread
  std::unique_ptr<Database> engine_;  // writer thread only
  std::function<void()> onOutcomes_;
  ServiceStats* stats_;
  const size_t capacity_;
  const size_t reserve_;

  mutable std::mutex mutex_;
  std::condition_variable work_;  // the writer waits for records or a checkpoint request
  std::condition_variable done_;  // WaitFor waits for an outcome
  std::deque<Record> queue_;
  size_t running_ = 0;
  std::vector<WriteOutcome> outcomes_;
  uint64_t queued_ = 0;    // last ticket handed out
  uint64_t finished_ = 0;  // last ticket with an outcome
  bool checkpointWanted_ = false;
  uint64_t checkpointAfter_ = 0;  // the last ticket queued when it was asked for
  std::string checkpointFailure_;
  bool wakeOwed_ = false;  // records were queued without a wake since the writer was last woken
  bool stopping_ = false;
  // Terms: the current one, whether records may run without one, and the
  // last ticket an ended term drops unrun.
  std::optional<TermFence> term_;
  bool termRequired_ = false;
  uint64_t droppedUpTo_ = 0;
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace korvex
