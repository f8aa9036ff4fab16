// The statement operations every subsystem uses, with slow-statement reports,
// failure logging and the reconnect probe. The object belongs to the main
// thread; its workers and its writer run on threads of their own.
//
// Reads of a running daemon go to the workers (Submit, ReadAsync): each has a
// connection of its own, and its result comes back to the main thread through
// the post function, with what it noticed (failures, slow statements) logged
// there. Without workers (start-up, tools, tests) the same jobs run at once on
// the main thread's connection, as QuerySelect does.
//
// With a writer started (the daemon starts one on every engine), the writes
// nobody waits for the answer of are queued to it instead of run here; a reply
// that depends on one waits until it is done (Owns), and a read waits for the
// queued writes on the rows it reads, so the database sees each account's
// statements in the order they were issued.
#pragma once

#include <cstdint>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <string_view>

#include "base/clock.h"
#include "base/interval_timer.h"
#include "base/log.h"
#include "base/service_stats.h"
#include "base/batch_pool.h"
#include "db/catalogue.h"
#include "db/database.h"
#include "db/db_worker.h"
#include "db/pending_writes.h"
#include "db/result_set.h"
#include "db/worker_job.h"
#include "db/write_behind.h"

namespace korvex {

class QueryLayer {
 public:
  // Hands a function to the main thread; any thread may call it.
  using Post = std::function<void(std::function<void()>)>;
  // How long a job may take from its submission: the engines' statement time-out.
  static constexpr uint64_t kJobTimeMs = 5000;
  // The workers run at the main thread's priority. Below it, a burst of
  // logins waited for a core whenever anything else on the host was busy,
  // while the main thread's share of a login is small and, sleeping most of
  // the time, it is woken ahead of the workers anyway.
  static constexpr int kWorkerNiceness = 0;
  // Jobs a worker takes per wake at most: their reads go to the database together.
  static constexpr size_t kWorkerBatch = 32;

  // `slowQueryMs` is read at every statement ([mssql] SlowQuery; below 1 is off).
  // `stats`, when given, times every statement by its id.
  QueryLayer(const Clock& clock, EventLog& log, const int& slowQueryMs, ServiceStats* stats = nullptr);
  QueryLayer(const QueryLayer&) = delete;
  QueryLayer& operator=(const QueryLayer&) = delete;

  // Start-up: the engine (no connection is opened yet) and the world-server
  // table name. An invalid name is logged and the world-server statements fail.
  void Configure(std::unique_ptr<Database> database);
  bool SetServerTable(std::string_view table);
  // Sets the probe's period to 15 seconds; until then a failed read leaves it inert.
  void ConfigureProbe();
  // The writer over a connection of its own; `wake` (called on the writer's
  // thread) must have TakeWriterOutcomes run on this one. Of its `capacity`,
  // `reserve` places are kept for the writes a client's reply waits for.
  void StartWriter(std::unique_ptr<Database> engine, std::function<void()> wake,
                   size_t capacity = WriteBehind::kDefaultCapacity, size_t reserve = WriteBehind::kReplyReserve);
  // Waits for what is queued, reports it and stops the writer, all within
  // `bound`: the writes not done by its last kInFlightMs are given up (the
  // statement then inside the engine has that long to end by its own
  // time-out), and what was not written is logged by statement and count.
  void StopWriter(std::chrono::milliseconds bound = std::chrono::seconds(30));
  static constexpr uint64_t kInFlightMs = kJobTimeMs;
  // A daemon that shares its database writes only within a term of its own:
  // every write transaction checks `fence` first. Once the term ends, the
  // writes queued and those queued later are not written (one line in the
  // log by statement and count) until the next term.
  void BeginWriterTerm(TermFence fence);
  void EndWriterTerm();
  // `count` workers, each over an engine of `makeEngine`, with `capacity`
  // jobs waiting at most; their results reach the main thread through `post`.
  void StartWorkers(size_t count, size_t capacity, const std::function<std::unique_ptr<Database>()>& makeEngine,
                    Post post);
  // The jobs that run finish, the waiting ones are dropped. Call before the
  // pieces the jobs refer to go.
  void StopWorkers();
  // Whether a job submitted now would be refused for a full queue.
  bool WorkersFull() const { return pool_ && pool_->Waiting() >= pool_->Capacity(); }
  size_t WorkersWaiting() const { return pool_ ? pool_->Waiting() : 0; }
  // How long until a job submitted now would be done: the jobs waiting or
  // taken and not yet done, shared out over the workers at the time a job recently took, plus its own; or
  // how long the oldest waiting job has waited already, when that is longer.
  // 0 without workers.
  uint64_t ExpectedJobTimeMs() const;
  // From now on the workers and the writer are not woken for each job or
  // write handed to them, but by WakeWaiting, which the owner calls before it
  // waits for anything: the jobs and writes of one turn of the main loop then
  // cost one wake-up of each thread. Off by default (tools and tests).
  void DeferWakes(bool defer) { deferWakes_ = defer; }
  void WakeWaiting();
  // Runs on a worker before each job (tests slow the workers down with it).
  // Set it before StartWorkers.
  void SetWorkerHook(std::function<void()> hook) { workerHook_ = std::move(hook); }

  // Runs `work` on a worker once the writes up to `waitTicket` are done, all
  // within kJobTimeMs; `done` then runs on the main thread with its value, or
  // with nothing when the time ran out first or the work threw. False, and
  // nothing runs, when the queue is full. Without workers both run here and now.
  template <typename R>
  bool Submit(uint64_t waitTicket, std::function<R(DbWorker&)> work, std::function<void(std::optional<R>)> done);
  // The same for a job of its own kind, whose reads wait for the writes
  // queued before it on the rows they read.
  bool SubmitJob(std::unique_ptr<WorkerJob> job);
  // A read as a job: its rows, or nothing when it failed (logged) or ran out of time.
  bool ReadAsync(StatementId id, DbParams params, std::function<void(std::optional<ResultSet>)> done);
  // Runs `then` on the main thread once every job submitted and every write
  // queued so far is done (at once when nothing is on its way).
  void WhenDone(std::function<void()> then);

  // The last queued write a read of `id` with `params` must see; 0 when none.
  uint64_t WritesBefore(StatementId id, const DbParams& params) const { return pending_.Before(ScopeOf(id), params); }
  uint64_t LastQueued() const { return lastQueued_; }
  // Writes handed to the writer whose outcome has not been taken yet.
  size_t PendingWriteCount() const { return pending_.Size(); }
  // Told after outcomes were taken, when Owns may have changed.
  void SetWritesDoneListener(std::function<void()> listener) { writesDone_ = std::move(listener); }

  // True when the statement ran and Result() holds its rows.
  bool QuerySelect(StatementId id, const DbParams& params = {});
  // Affected-row count; 0 on failure.
  int64_t QueryInsert(StatementId id, const DbParams& params = {});
  int64_t QueryUpdate(StatementId id, const DbParams& params = {}, bool verbose = false, std::string_view caption = {});
  // A write nobody waits for the answer of (an update or insert, not
  // verbose). Queued when a writer runs, with `owner` the client connection whose
  // reply must wait for it (0: none); otherwise run at once. A statement that
  // stamps a time gets the clock's time now (without it in `params`). An
  // owner's writes may take the writer's reserve. False when the write was not
  // taken (the writer full, a statement that cannot be built) or, run at once,
  // failed; all logged.
  bool QueueWrite(StatementId id, const DbParams& params, uint64_t owner = 0);
  // A write the operator asked for, whose row count is logged once it is
  // done ("<caption>: N row(s) affected"; never reported slow).
  void QueueCountedWrite(StatementId id, const DbParams& params, std::string caption);
  // Reports the writer's outcomes: failures and slow statements as the
  // other operations do, in the order the writes were queued.
  void TakeWriterOutcomes();
  // Whether a queued write for `owner` is not done yet.
  bool Owns(uint64_t owner) const { return pending_.Owns(owner); }
  // Whether a write of `owner`'s failed, or its outcome is unknown, since the
  // last time this was asked for it. The last kFailedOwnersKept owners with a
  // failure are remembered: an owner is a client connection, whose reply
  // waits for its writes and asks once they are done.
  bool TakeOwnerFailure(uint64_t owner);
  static constexpr size_t kFailedOwnersKept = 1024;
  // Timer tick: every 15 s after a failed read, a connection is closed and
  // reopened and asked the time; the probe stops once it answers.
  void ProbeDatabase();
  // Timer tick: commits that the engine has not yet made safe from a power
  // loss are synced to disk; a failure is logged. With a writer, its thread
  // does it between two batches.
  void Checkpoint();

  ResultSet& Result() { return result_; }
  const TIntervalTimer& Probe() const { return probe_; }
  bool Configured() const { return own_ != nullptr; }
  Dialect SqlDialect() const;

 private:
  // Fills {table}/{ids}; throws DbError for a statement that cannot be built.
  std::string BuildText(StatementId id, const DbParams& params) const;
  // The subject is the statement with its values, secrets masked.
  void ApplySlowQueryRule(uint64_t elapsedMs, StatementId id, const std::string& sql, const DbParams& params);
  Database& Engine() const;
  // What a job noticed, on the main thread: logged, and a failed read starts the probe.
  void ApplyNotes(const DbNotes& notes);
  WriteBehind* Writer() const { return writer_.get(); }
  // A statement whose connection turns out to be gone is logged and run once
  // more on a new connection at once; the probe is for what that cannot mend.
  template <typename Call>
  auto Reconnecting(Call&& call) -> decltype(call());
  void StartProbe();
  // Times the statement under its id and notes what it found of the
  // connection; `failure` is what it threw, null when it ran.
  void Record(StatementId id, uint64_t startNs, const std::exception* failure = nullptr);
  // Through the writer, waiting for it: the count, or nothing when it failed
  // (already logged).
  std::optional<int64_t> RunWrite(StatementId id, const DbParams& params, bool quiet);
  // The same on this thread's connection: the row count, or nothing when it
  // failed (logged). `quiet` leaves the slow-query rule out.
  std::optional<int64_t> Execute(StatementId id, const DbParams& params, bool quiet);
  // Hands the write to the writer and notes it as pending (`owner`'s reply
  // waits for it); a write the writer cannot take is logged and dropped.
  bool QueueOnWriter(StatementId id, const DbParams& params, uint64_t owner, bool quiet,
                     std::function<void(int64_t)> onDone = {});
  // Logs a write the full writer did not take.
  void WriterFull(StatementId id, const std::string& sql, const DbParams& params);
  // Until every write up to `ticket` is done and reported.
  void WaitForWrites(uint64_t ticket);
  // After the writer gave up and ended: its last outcomes and the writes it
  // dropped, logged as one line by statement and count.
  void ReportGivenUp(std::chrono::milliseconds bound);
  // The select itself on the main thread's connection, without waiting for writes.
  bool Select(StatementId id, const DbParams& params);

  const Clock& clock_;
  EventLog& log_;
  const int& slowQueryMs_;
  std::string serverTable_;          // set at start-up, before any job runs; read by the workers
  std::unique_ptr<DbWorker> own_;    // the main thread's connection
  std::vector<std::unique_ptr<DbWorker>> workers_;  // one per pool thread, used by that thread only
  using JobBatch = std::vector<std::unique_ptr<WorkerJob>>;
  std::unique_ptr<BatchPool<std::unique_ptr<WorkerJob>>> pool_;
  std::function<void()> workerHook_;
  bool deferWakes_ = false;
  // On the worker: the batch's two steps; every job ends with a result.
  void RunJobs(DbWorker& worker, JobBatch& jobs) const;
  // On the main thread: what the batch noticed, then each job's result.
  void DeliverJobs(JobBatch& jobs, const DbNotes& notes);
  Post post_;
  bool probeInFlight_ = false;
  // Jobs on the workers whose results have not come back, by number; and
  // what waits for everything up to a job number and a write ticket.
  uint64_t lastJob_ = 0;
  std::set<uint64_t> jobsOut_;
  struct Barrier {
    uint64_t job;
    uint64_t write;
    std::function<void()> then;
  };
  std::vector<Barrier> barriers_;
  void CheckBarriers();
  ResultSet result_;
  TIntervalTimer probe_;
  ServiceStats* stats_;
  std::unique_ptr<WriteBehind> writer_;
  PendingWrites pending_;
  std::function<void()> writesDone_;
  std::deque<uint64_t> failedOwners_;  // oldest first, at most kFailedOwnersKept
  uint64_t lastQueued_ = 0;
  uint64_t awaited_ = 0;  // the write a caller waits for the count of
  std::optional<int64_t> awaitedCount_;
};

template <typename R>
bool QueryLayer::Submit(uint64_t waitTicket, std::function<R(DbWorker&)> work,
                        std::function<void(std::optional<R>)> done) {
  class FunctionJob : public ValueJob<R> {
   public:
    FunctionJob(uint64_t waitTicket, std::function<R(DbWorker&)> work, std::function<void(std::optional<R>)> done)
        : ValueJob<R>(std::move(done)), waitTicket_(waitTicket), work_(std::move(work)) {}
    void Finish(DbWorker& worker, std::optional<ResultSet>) override {
      if (!worker.PastDeadline() && worker.WaitForWrites(waitTicket_)) this->value_.emplace(work_(worker));
    }

   private:
    uint64_t waitTicket_;
    std::function<R(DbWorker&)> work_;
  };
  return SubmitJob(std::make_unique<FunctionJob>(waitTicket, std::move(work), std::move(done)));
}

}  // namespace korvex
