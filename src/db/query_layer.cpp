// QuerySelect / QueryInsert / QueryUpdate and the reconnect probe.
#include "db/query_layer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace korvex {

namespace {
// This is both the first delay after a failure and the spacing between reconnect attempts in
// StartProbe and ProbeDatabase.
constexpr int32_t kProbePeriodSeconds = 15;
// Longer than a batch takes even when every statement in it waits out its
// time-out; past it the main thread goes on rather than hang.
constexpr std::chrono::seconds kWriterWait{30};

// An empty id list matches nothing; "IN ()" would only be a syntax error.
bool MatchesNothing(StatementId id, const DbParams& params) {
  // The value list is empty when no parameters go beyond the statement's fixed ones. With one
  // fixed value and one parameter, for example, nothing is left for the list.
  return HasValueList(id) && params.size() <= FixedValueCount(id);
}
}  // namespace

QueryLayer::QueryLayer(const Clock& clock, EventLog& log, const int& slowQueryMs, ServiceStats* stats)
    : clock_(clock), log_(log), slowQueryMs_(slowQueryMs), stats_(stats) {}

void QueryLayer::Configure(std::unique_ptr<Database> database) {
  result_.Close();
  // Any rows kept from the previous engine are closed first. A null database leaves the layer with
  // no connection of its own, and Select then logs that and starts the probe.
  own_ = database ? std::make_unique<DbWorker>(std::move(database), clock_, serverTable_, stats_) : nullptr;
}

void QueryLayer::StartWorkers(size_t count, size_t capacity,
                              const std::function<std::unique_ptr<Database>()>& makeEngine, Post post) {
  // A second start stops the earlier pool first, so the workers and the pool always match in
  // count.
  StopWorkers();
  post_ = std::move(post);
  for (size_t i = 0; i < count; ++i) {
    // There is one DbWorker per pool worker, and the pool's `index` chooses it, so each one has
    // its own engine from `makeEngine`.
    workers_.push_back(std::make_unique<DbWorker>(makeEngine(), clock_, serverTable_, stats_));
  }
  pool_ = std::make_unique<BatchPool<std::unique_ptr<WorkerJob>>>(
      count, capacity, kWorkerNiceness, kWorkerBatch, [this](size_t index, JobBatch& jobs) {
        DbWorker& worker = *workers_[index];
        RunJobs(worker, jobs);
        // One event for the whole batch: the main thread wakes once for it.
        auto batch = std::make_shared<JobBatch>(std::move(jobs));
        post_([this, batch, notes = worker.TakeNotes()] { DeliverJobs(*batch, notes); });
      });
}

uint64_t QueryLayer::ExpectedJobTimeMs() const {
  if (!pool_) return 0;
  const uint64_t serviceNs = pool_->RecentServiceNs();
  const uint64_t workers = std::max<uint64_t>(pool_->Workers(), 1);
  const uint64_t ahead = pool_->Waiting() + pool_->Taken();
  // Jobs waiting or taken share the workers, and this job then needs one service time of its own.
  // With 2 ms service, 4 workers and 6 ahead: 6*2/4+2 = 5 ms. The result is never below the oldest
  // job's wait.
  const uint64_t expectedNs = ahead * serviceNs / workers + serviceNs;
  return std::max(expectedNs, pool_->OldestWaitNs()) / 1'000'000;
}

bool QueryLayer::SubmitJob(std::unique_ptr<WorkerJob> job) {
  // Each job's terms capture the writer and the last queued write ticket as they stand at
  // submission.
  job->terms = JobTerms{clock_.TickMs() + kJobTimeMs, slowQueryMs_, writer_.get(), &pending_.Keys(), lastQueued_};
  // With no pool, the job runs now on this layer's own worker, or fails when there is none. It is
  // delivered before returning, so this path always reports success.
  if (!pool_) {
    if (own_) {
      JobBatch one;
      one.push_back(std::move(job));
      RunJobs(*own_, one);
      ApplyNotes(own_->TakeNotes());
      job = std::move(one.front());
    } else {
      job->Failed();
    }
    job->Deliver();
    return true;
  }
  // The number is committed to `lastJob_` only when the pool accepts the job, so a refused job
  // leaves no gap that a barrier would wait on.
  const uint64_t number = lastJob_ + 1;
  job->number = number;
  using Wake = BatchPool<std::unique_ptr<WorkerJob>>::Wake;
  // With wakes deferred, workers are not woken for each job; WakeWaiting wakes them afterwards.
  if (!pool_->TrySubmit(std::move(job), deferWakes_ ? Wake::Later : Wake::Now)) return false;
  jobsOut_.insert(lastJob_ = number);
  return true;
}

void QueryLayer::WakeWaiting() {
  if (pool_) pool_->WakeWorkers();
  if (writer_) writer_->Wake();
}

void QueryLayer::RunJobs(DbWorker& worker, JobBatch& jobs) const {
  // Each job is prepared first, and its read, if any, is collected. Then all the reads run as one
  // SelectMany. Then every job that has not failed is finished with its own rows.
  std::vector<bool> failed(jobs.size(), false);
  // Any exception from a step marks that job failed, notes it, and calls Failed once. The other
  // jobs of the batch go on.
  const auto guarded = [&](size_t i, auto&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      failed[i] = true;
      worker.Note(fmt::format("A database job failed: {}", e.what()), kLogError);
    } catch (...) {
      failed[i] = true;
      worker.Note("A database job failed", kLogError);
    }
    if (failed[i]) jobs[i]->Failed();
  };
  std::vector<PlannedRead> reads;
  // `readOf` maps a job to its read within `reads`; SIZE_MAX means the job has no read.
  std::vector<size_t> readOf(jobs.size(), SIZE_MAX);
  const JobTerms* readTerms = nullptr;
  for (size_t i = 0; i < jobs.size(); ++i) {
    worker.BeginJob(jobs[i]->terms);
    guarded(i, [&] {
      if (workerHook_) workerHook_();
      if (std::optional<PlannedRead> read = jobs[i]->Prepare(worker)) {
        readOf[i] = reads.size();
        reads.push_back(std::move(*read));
        if (readTerms == nullptr) readTerms = &jobs[i]->terms;
      }
    });
  }
  std::vector<std::optional<ResultSet>> rows;
  if (!reads.empty()) {
    // The combined read runs under the terms of the first job that planned one.
    worker.BeginJob(*readTerms);
    rows = worker.SelectMany(reads);
  }
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (failed[i]) continue;
    worker.BeginJob(jobs[i]->terms);
    guarded(i, [&] {
      jobs[i]->Finish(worker, readOf[i] == SIZE_MAX ? std::nullopt : std::move(rows[readOf[i]]));
    });
  }
}

void QueryLayer::DeliverJobs(JobBatch& jobs, const DbNotes& notes) {
  // Jobs leave the outstanding set before anything is delivered, so CheckBarriers at the end sees
  // them as done.
  for (const auto& job : jobs) jobsOut_.erase(job->number);
  // Notes are applied before delivery, so a failed read has already closed `result_` and started
  // the probe when the callbacks run.
  ApplyNotes(notes);
  for (const auto& job : jobs) {
    try {
      job->Deliver();
    } catch (const std::exception& e) {
      log_.WriteLog(fmt::format("A database job's result failed: {}", e.what()), kLogError);
    }
  }
  CheckBarriers();
}

void QueryLayer::StopWorkers() {
  if (!pool_) return;
  // The pool stops before the workers are freed because its batch callback uses `workers_` by
  // index.
  pool_->Stop();
  pool_.reset();
  workers_.clear();
}

void QueryLayer::ApplyNotes(const DbNotes& notes) {
  for (const DbNote& line : notes.lines) log_.WriteLog(line.text, line.level);
  // A failed read closes the main thread's rows and starts the reconnect probe, unless the probe
  // is already running.
  if (notes.readFailed) {
    result_.Close();
    if (!probe_.Running) StartProbe();
  }
}

bool QueryLayer::ReadAsync(StatementId id, DbParams params, std::function<void(std::optional<ResultSet>)> done) {
  const uint64_t waitFor = WritesBefore(id, params);
  return Submit<std::optional<ResultSet>>(
      waitFor, [id, params = std::move(params)](DbWorker& worker) { return worker.Select(id, params); },
      [done = std::move(done)](std::optional<std::optional<ResultSet>> rows) {
        // The outer optional is empty when the job failed or was not run; that reaches `done` as
        // "no rows", the same as a failed select.
        done(rows ? std::move(*rows) : std::nullopt);
      });
}

void QueryLayer::WhenDone(std::function<void()> then) {
  // The barrier records the last job number and the last queued write ticket at this moment. It
  // can run within this very call when both are already done.
  barriers_.push_back({lastJob_, lastQueued_, std::move(then)});
  CheckBarriers();
}

void QueryLayer::CheckBarriers() {
  const auto reached = [this](const Barrier& b) {
    // The barrier is reached once the first outstanding job is numbered past it and the oldest
    // pending write ticket is past its ticket. An empty set counts as reached.
    const bool jobs = jobsOut_.empty() || *jobsOut_.begin() > b.job;
    const bool writes = pending_.Empty() || pending_.OldestTicket() > b.write;
    return jobs && writes;
  };
  std::vector<std::function<void()>> due;
  for (auto it = barriers_.begin(); it != barriers_.end();) {
    if (reached(*it)) {
      due.push_back(std::move(it->then));
      it = barriers_.erase(it);
    } else {
      ++it;
    }
  }
  // Callbacks are collected first and run after the loop, so one that adds a barrier does not
  // disturb the erase loop.
  for (const auto& then : due) then();
}

bool QueryLayer::SetServerTable(std::string_view table) {
  if (!IsValidTableName(table)) {
    log_.WriteLog(fmt::format("Invalid world-server table name [{}]: only letters, digits and '_' are allowed", table),
                  kLogError);
    // An invalid name clears the table name instead of keeping the earlier one.
    serverTable_.clear();
    return false;
  }
  serverTable_ = table;
  return true;
}

void QueryLayer::ConfigureProbe() {
  probe_.Period = kProbePeriodSeconds;
  probe_.Running = false;
}

Dialect QueryLayer::SqlDialect() const { return Engine().SqlDialect(); }

Database& QueryLayer::Engine() const {
  if (!own_) throw DbError("Database connection is not configured", DbFailure::NoConnection);
  return own_->Engine();
}

std::string QueryLayer::BuildText(StatementId id, const DbParams& params) const {
  return BoundStatementText(id, Engine().SqlDialect(), serverTable_, params);
}

void QueryLayer::ApplySlowQueryRule(uint64_t elapsedMs, StatementId id, const std::string& sql,
                                    const DbParams& params) {
  const int threshold = slowQueryMs_;
  // A threshold below 1 turns the rule off. With 200 ms, a 250 ms statement is logged and a 150 ms
  // one is not.
  if (threshold >= 1 && elapsedMs >= static_cast<uint64_t>(threshold)) {
    log_.WriteLog(fmt::format("Slow query: {} ms! {}", elapsedMs, StatementForLog(id, sql, params)), kLogError);
  }
}

template <typename Call>
auto QueryLayer::Reconnecting(Call&& call) -> decltype(call()) {
  // On a lost connection, the kept rows are closed, the error is logged, and a reconnect is
  // counted.
  return RunReconnecting(Engine(), call, [this](const DbError& lost) {
    result_.Close();
    log_.WriteLog(lost.what(), kLogError);
    if (stats_) stats_->CountReconnect(ReconnectTrigger::kLost);
  });
}

void QueryLayer::Record(StatementId id, uint64_t startNs, const std::exception* failure) {
  RecordStatement(stats_, id, startNs, failure);
}

void QueryLayer::StartProbe() {
  probe_.Running = true;
  // The first probe attempt comes one period, 15 s, after the failure.
  probe_.Due = clock_.TickMs() + static_cast<uint64_t>(kProbePeriodSeconds) * 1000u;
}

bool QueryLayer::QuerySelect(StatementId id, const DbParams& params) {
  if (!writer_) return Select(id, params);
  const StatementScope scope = ScopeOf(id);
  // This waits for the queued writes that this statement's scope depends on, so the read sees
  // them.
  WaitForWrites(pending_.Before(scope, params));
  if (!Select(id, params)) return false;
  // A read by account name learns the uid only now, and a write queued on
  // that uid must still come first: then the read runs again after it.
  if (scope.kind == StatementScope::Account && result_.RowCount() == 1 && result_.HasColumn("uid") &&
      !result_.IsNull("uid")) {
    const uint64_t uidWrite = pending_.BeforeUid(result_.AsInteger("uid"));
    if (uidWrite != 0) {
      WaitForWrites(uidWrite);
      // Runs the same read again after the uid's write, since the first result may predate that
      // write.
      return Select(id, params);
    }
  }
  return true;
}

bool QueryLayer::Select(StatementId id, const DbParams& params) {
  // Closing first means a failed select leaves no stale rows behind.
  result_.Close();
  if (!own_) {
    log_.WriteLog("Database connection is not configured", kLogError);
    if (!probe_.Running) StartProbe();
    return false;
  }
  own_->BeginJob(UINT64_MAX, slowQueryMs_);
  std::optional<ResultSet> rows = own_->Select(id, params);
  ApplyNotes(own_->TakeNotes());
  // A failed select reports false; its error was already logged through the notes.
  if (!rows) return false;
  result_ = std::move(*rows);
  return true;
}

int64_t QueryLayer::QueryInsert(StatementId id, const DbParams& params) {
  // Returns 0 when the insert fails, was not written, or its writer wait ran out.
  return (writer_ ? RunWrite(id, params, false) : Execute(id, params, false)).value_or(0);
}

int64_t QueryLayer::QueryUpdate(StatementId id, const DbParams& params, bool verbose, std::string_view caption) {
  // A list statement with no list values returns 0 without reaching the database.
  if (MatchesNothing(id, params)) return 0;
  // A verbose statement reports its row count instead of its time.
  const std::optional<int64_t> count = writer_ ? RunWrite(id, params, verbose) : Execute(id, params, verbose);
  if (!count) return 0;
  if (verbose) {
    const std::string line = fmt::format("{} row(s) affected", *count);
    log_.WriteLog(caption.empty() ? line : fmt::format("{}: {}", caption, line), kLogNotice);
  }
  return *count;
}

std::optional<int64_t> QueryLayer::Execute(StatementId id, const DbParams& params, bool quiet) {
  // Two clocks are read: MonotonicNs feeds the statistics and TickMs the slow-query rule. Any
  // exception, including one from building the text, is recorded and logged and gives nullopt.
  const uint64_t startNs = MonotonicNs();
  try {
    const std::string sql = BuildText(id, params);
    const uint64_t start = clock_.TickMs();
    const int64_t count = Reconnecting([&] { return Engine().Execute(sql, params); });
    Record(id, startNs);
    if (!quiet) ApplySlowQueryRule(clock_.TickMs() - start, id, sql, params);
    return count;
  } catch (const std::exception& e) {
    Record(id, startNs, &e);
    log_.WriteLog(e.what(), kLogError);
    return std::nullopt;
  }
}

namespace {

// "UPD_X 2, INS_Y 1" in the catalogue's order, and the total.
std::pair<size_t, std::string> CountsByStatement(const std::map<StatementId, size_t>& counts) {
  // The map orders by StatementId. For {UPD_X: 2, INS_Y: 1}, in catalogue order, the result is 3
  // and "UPD_X 2, INS_Y 1".
  size_t total = 0;
  std::string names;
  for (const auto& [id, count] : counts) {
    total += count;
    names += fmt::format("{}{} {}", names.empty() ? "" : ", ", Statement(id).name, count);
  }
  return {total, names};
}

}  // namespace

void QueryLayer::BeginWriterTerm(TermFence fence) {
  if (writer_) writer_->BeginTerm(std::move(fence));
}

void QueryLayer::EndWriterTerm() {
  if (!writer_) return;
  writer_->EndTerm();
  // What was dropped is reported as soon as the writer hands it back.
}

bool QueryLayer::QueueWrite(StatementId id, const DbParams& given, uint64_t owner) {
  // Stamped when issued, not when the writer gets to it.
  const DbParams params = WithWriteTime(id, given, clock_.Now());
  // A write that matches nothing counts as done.
  if (MatchesNothing(id, params)) return true;
  // Without a writer, the write runs now on this layer's own connection.
  if (!writer_) return Execute(id, params, false).has_value();
  return QueueOnWriter(id, params, owner, false);
}

bool QueryLayer::QueueOnWriter(StatementId id, const DbParams& params, uint64_t owner, bool quiet,
                               std::function<void(int64_t)> onDone) {
  std::string sql;
  try {
    sql = BuildText(id, params);
  } catch (const std::exception& e) {
    log_.WriteLog(e.what(), kLogError);
    return false;
  }
  // A ticket of 0 means the writer refused the write as full. Any other ticket goes into
  // `pending_` in queue order, and TakeWriterOutcomes depends on that order.
  const uint64_t ticket = writer_->Queue(sql, params, owner != 0, !deferWakes_);
  if (ticket == 0) {
    WriterFull(id, sql, params);
    return false;
  }
  lastQueued_ = ticket;
  pending_.Add(lastQueued_, owner, {id, sql, params, quiet, std::move(onDone)});
  return true;
}

bool QueryLayer::TakeOwnerFailure(uint64_t owner) {
  // A failure report is taken once: finding it removes it, so a second call for the same owner
  // returns false.
  const auto it = std::find(failedOwners_.begin(), failedOwners_.end(), owner);
  if (it == failedOwners_.end()) return false;
  failedOwners_.erase(it);
  return true;
}

void QueryLayer::QueueCountedWrite(StatementId id, const DbParams& params, std::string caption) {
  if (!writer_) {
    QueryUpdate(id, params, true, caption);
    return;
  }
  // The count is logged only when the write succeeds; a failed one logs its error instead.
  QueueOnWriter(id, params, 0, true, [this, caption = std::move(caption)](int64_t count) {
    log_.WriteLog(fmt::format("{}: {} row(s) affected", caption, count), kLogNotice);
  });
}

void QueryLayer::WriterFull(StatementId id, const std::string& sql, const DbParams& params) {
  // A refused write counts in the statistics as a failed statement with no time.
  if (stats_) stats_->ObserveStatement(static_cast<size_t>(id), 0, false);
  log_.WriteLog(fmt::format("Database writer full ({} writes waiting), not written: {}", writer_->Depth(),
                            StatementForLog(id, sql, params)),
                kLogError);
}

std::optional<int64_t> QueryLayer::RunWrite(StatementId id, const DbParams& params, bool quiet) {
  std::string sql;
  try {
    sql = BuildText(id, params);
  } catch (const std::exception& e) {
    log_.WriteLog(e.what(), kLogError);
    return std::nullopt;
  }
  const uint64_t ticket = writer_->Queue(sql, params);
  if (ticket == 0) {
    WriterFull(id, sql, params);
    return std::nullopt;
  }
  lastQueued_ = ticket;
  pending_.Add(lastQueued_, 0, {id, sql, params, quiet});
  // `awaited_` marks which outcome's count to keep. `awaitedCount_` stays empty when that write
  // fails or the wait runs out, which gives nullopt.
  awaited_ = lastQueued_;
  awaitedCount_.reset();
  WaitForWrites(lastQueued_);
  awaited_ = 0;
  return awaitedCount_;
}

void QueryLayer::WaitForWrites(uint64_t ticket) {
  if (ticket == 0 || !writer_) return;
  // When the wait runs out, it is logged and the main thread goes on; outcomes that have arrived
  // are still taken.
  if (!writer_->WaitFor(ticket, kWriterWait)) {
    log_.WriteLog(fmt::format("Database writer: no answer in {} s, going on without it", kWriterWait.count()),
                  kLogError);
  }
  TakeWriterOutcomes();
}

void QueryLayer::TakeWriterOutcomes() {
  if (!writer_) return;
  if (const std::string failure = writer_->TakeCheckpointFailure(); !failure.empty()) log_.WriteLog(failure, kLogError);
  const std::vector<WriteOutcome> outcomes = writer_->TakeOutcomes();
  if (outcomes.empty()) return;
  // Writes of a term that is over are many at once (a whole queue): one line
  // by statement and count, without their values.
  std::map<StatementId, size_t> fenced;
  std::string fencedWhy;
  for (const WriteOutcome& outcome : outcomes) {
    // Every queued write was added to the pending list before any outcome is taken.
    const PendingWrites::Statement& done = pending_.Oldest();
    if (outcome.fenced) {
      ++fenced[done.id];
      if (fencedWhy.empty()) fencedWhy = outcome.error;
    }
    if (stats_) {
      stats_->ObserveStatement(static_cast<size_t>(done.id), outcome.elapsedNs, outcome.error.empty());
      stats_->SetDatabaseUp(!outcome.unreachable);
      if (!outcome.lost.empty()) stats_->CountReconnect(ReconnectTrigger::kLost);
    }
    if (!outcome.lost.empty()) log_.WriteLog(outcome.lost, kLogError);
    if (outcome.fenced) {
    } else if (outcome.unknown) {
      log_.WriteLog(fmt::format("Outcome unknown, the write may or may not have been applied (connection lost during "
                                "its commit: {}): {}",
                                outcome.error, StatementForLog(done.id, done.sql, done.params)),
                    kLogError);
    } else if (!outcome.error.empty()) {
      log_.WriteLog(outcome.error, kLogError);
    } else if (!done.quiet) {
      ApplySlowQueryRule(outcome.elapsedMs, done.id, done.sql, done.params);
    }
    if (outcome.ticket == awaited_ && outcome.error.empty()) awaitedCount_ = outcome.count;
    const uint64_t owner = pending_.OldestOwner();
    // An owner is recorded once per failure. The oldest owner is dropped once kFailedOwnersKept
    // are held.
    if (!outcome.error.empty() && owner != 0 && std::find(failedOwners_.begin(), failedOwners_.end(), owner) == failedOwners_.end()) {
      if (failedOwners_.size() >= kFailedOwnersKept) failedOwners_.pop_front();
      failedOwners_.push_back(owner);
    }
    // The callback is copied out before Done, which drops the pending entry that `done` refers to.
    const std::function<void(int64_t)> onDone = outcome.error.empty() ? done.onDone : nullptr;
    pending_.Done(outcome.ticket);
    if (onDone) onDone(outcome.count);
  }
  if (!fenced.empty()) {
    const auto [total, names] = CountsByStatement(fenced);
    log_.WriteLog(fmt::format("Database writer: {} write(s) not written ({}); {}", total, names, fencedWhy), kLogError);
  }
  // The writes-done hook runs once per batch of outcomes, and barriers are checked after it.
  if (writesDone_) writesDone_();
  CheckBarriers();
}

void QueryLayer::StartWriter(std::unique_ptr<Database> engine, std::function<void()> wake, size_t capacity,
                             size_t reserve) {
  writer_ = std::make_unique<WriteBehind>(std::move(engine), clock_, std::move(wake), stats_, capacity, reserve);
}

void QueryLayer::StopWriter(std::chrono::milliseconds bound) {
  if (!writer_) return;
  // The flush gets the bound minus kInFlightMs, never less than zero.
  const std::chrono::milliseconds flush = std::max(bound - std::chrono::milliseconds(kInFlightMs), std::chrono::milliseconds(0));
  // A `lastQueued_` of 0 means nothing was ever queued, so there is nothing to wait for.
  const bool done = lastQueued_ == 0 || writer_->WaitFor(lastQueued_, flush);
  TakeWriterOutcomes();
  // When the flush runs out, the writer is told to give up and is stopped, and what it never wrote
  // is reported before it is freed.
  if (!done) {
    writer_->GiveUp();
    writer_->Stop();
    ReportGivenUp(bound);
  }
  writer_.reset();
}

void QueryLayer::ReportGivenUp(std::chrono::milliseconds bound) {
  // Counted by statement, in the catalogue's order; the values stay out of the log.
  std::map<StatementId, size_t> lost;
  std::map<StatementId, size_t> unknown;
  // Outcomes returned after the stop are matched to the oldest pending writes, the same way as in
  // TakeWriterOutcomes.
  for (const WriteOutcome& outcome : writer_->TakeOutcomes()) {
    const StatementId id = pending_.Oldest().id;
    pending_.Done(outcome.ticket);
    if (outcome.unknown) {
      ++unknown[id];
    } else if (!outcome.error.empty()) {
      ++lost[id];
    }
  }
  // Every write still pending after that had no outcome at all and counts as not written.
  for (; !pending_.Empty(); pending_.Done(pending_.OldestTicket())) ++lost[pending_.Oldest().id];
  const auto [lostTotal, lostNames] = CountsByStatement(lost);
  const auto [unknownTotal, unknownNames] = CountsByStatement(unknown);
  // The seconds are whole: a bound of 2500 ms reads as "2 s".
  std::string line = fmt::format("Database writer stopped: no time left after {} s, {} writes not written", bound.count() / 1000, lostTotal);
  if (lostTotal > 0) line += " (" + lostNames + ")";
  if (unknownTotal > 0) line += fmt::format(", {} with their outcome unknown ({})", unknownTotal, unknownNames);
  log_.WriteLog(line, kLogError);
}

void QueryLayer::Checkpoint() {
  // The writer's connection is the one that checkpoints, between its batches.
  if (writer_) return writer_->RequestCheckpoint();
  if (!own_) return;
  try {
    own_->Engine().Checkpoint();
  } catch (const std::exception& e) {
    // A failed checkpoint also closes the kept rows.
    result_.Close();
    log_.WriteLog(e.what(), kLogError);
  }
}

void QueryLayer::ProbeDatabase() {
  if (!probe_.Running) return;
  // A period of 0 turns the probe off as soon as it is asked to run.
  if (probe_.Period == 0) {
    probe_.Running = false;
    return;
  }
  if (clock_.TickMs() <= probe_.Due) return;
  // While one attempt is unanswered, no other starts; the due time moves on only when an attempt
  // is made.
  if (probeInFlight_) return;  // the last attempt has not answered yet
  probe_.Due += static_cast<uint64_t>(probe_.Period) * 1000u;
  result_.Close();
  if (stats_) stats_->CountReconnect(ReconnectTrigger::kProbe);
  probeInFlight_ = true;
  const bool submitted = Submit<bool>(
      WritesBefore(StatementId::SEL_Now, {}),
      [](DbWorker& worker) {
        worker.Reconnect();
        // The probe succeeds only when the worker reconnects and a SEL_Now select then returns
        // rows; that ends the probing.
        return worker.Select(StatementId::SEL_Now).has_value();
      },
      [this](std::optional<bool> answered) {
        probeInFlight_ = false;
        if (answered && *answered) probe_.Running = false;
      });
  if (!submitted) probeInFlight_ = false;  // the workers are busy: the next tick tries again
}

}  // namespace korvex
