// The writer thread: batches in queue order, one transaction each.
#include "db/write_behind.h"

#include <algorithm>
#include <utility>

namespace korvex {

// engine_ is the gate itself, so each call the writer thread makes passes the stop check, and
// gate_ is the handle GiveUp stops. Clamping reserve to capacity keeps capacity_ - reserve_ in
// Queue from wrapping below zero.
WriteBehind::WriteBehind(std::unique_ptr<Database> engine, const Clock& /*clock*/, std::function<void()> onOutcomes,
                         ServiceStats* stats, size_t capacity, size_t reserve)
    : gate_(new StoppableDatabase(std::move(engine))),
      engine_(gate_),
      onOutcomes_(std::move(onOutcomes)),
      stats_(stats),
      capacity_(capacity),
      reserve_(std::min(reserve, capacity)),
      thread_([this] { Run(); }) {}

WriteBehind::~WriteBehind() { Stop(); }

// Run returns only once the queue is empty, so this blocks until every record queued before it has
// run, then joins the thread.
void WriteBehind::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  if (thread_.joinable()) thread_.join();
}

// The gate stops first, so a batch already running fails at its next statement; the cleared
// records get no outcome, and Run returns after its current batch. Nothing here joins the thread.
void WriteBehind::GiveUp() {
  gate_->Stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    checkpointWanted_ = false;
    stopping_ = true;
    PublishDepth();
  }
  work_.notify_one();
}

void WriteBehind::BeginTerm(TermFence fence) {
  std::lock_guard<std::mutex> lock(mutex_);
  term_ = std::move(fence);
  // While termRequired_ is set, a record runs only when a term is held as its batch is taken;
  // otherwise it fails as fenced.
  termRequired_ = true;
}

void WriteBehind::EndTerm() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    term_.reset();
    // termRequired_ stays set with no term, and droppedUpTo_ covers every ticket handed out so
    // far: with queued_ at 7, tickets 1 to 7 fail as fenced even if a new term begins before they
    // are taken.
    termRequired_ = true;
    droppedUpTo_ = queued_;
  }
  work_.notify_one();
}

uint64_t WriteBehind::Queue(std::string sql, DbParams params, bool reserved, bool wake) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Unreserved records are refused sooner, leaving reserve_ slots for reserved ones: with capacity
  // 100 and reserve 10, an unreserved record is refused at 90 queued or running, a reserved one at
  // 100. Tickets start at 1, so 0 means refused.
  if (queue_.size() + running_ >= (reserved ? capacity_ : capacity_ - reserve_)) return 0;
  const uint64_t ticket = ++queued_;
  queue_.push_back(Record{ticket, std::move(sql), std::move(params)});
  PublishDepth();
  // Without wake the notify is owed, paid by Wake, by WaitFor, or by the writer's next wake-up,
  // which takes whatever is queued.
  if (!wake) {
    wakeOwed_ = true;
    return ticket;
  }
  wakeOwed_ = false;
  lock.unlock();
  work_.notify_one();
  return ticket;
}

void WriteBehind::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!wakeOwed_) return;
    wakeOwed_ = false;
  }
  work_.notify_one();
}

size_t WriteBehind::Depth() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size() + running_;
}

void WriteBehind::PublishDepth() {
  if (stats_) stats_->writerQueueDepth.store(static_cast<int64_t>(queue_.size() + running_), std::memory_order_relaxed);
}

std::vector<WriteOutcome> WriteBehind::TakeOutcomes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(outcomes_, {});
}

bool WriteBehind::WaitFor(uint64_t ticket, std::chrono::milliseconds limit) {
  Wake();  // the record waited for may be among those queued without one
  std::unique_lock<std::mutex> lock(mutex_);
  // finished_ is the last ticket of the last batch done, and records leave the queue in ticket
  // order, so any ticket at or below it has finished; false when the limit ran out first.
  return done_.wait_for(lock, limit, [this, ticket] { return finished_ >= ticket; });
}

void WriteBehind::RequestCheckpoint() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    checkpointWanted_ = true;
    // The checkpoint waits for tickets up to the last one queued now; records queued later wait
    // for it, since the taking loop below stops at them.
    checkpointAfter_ = queued_;
  }
  work_.notify_one();
}

std::string WriteBehind::TakeCheckpointFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(checkpointFailure_, {});
}

void WriteBehind::Run() {
  for (;;) {
    std::vector<Record> batch;
    std::optional<TermFence> term;
    bool unrunnable = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return !queue_.empty() || stopping_ || CheckpointDue(); });
      wakeOwed_ = false;  // awake: it takes what is queued without one
      if (CheckpointDue()) {
        checkpointWanted_ = false;
      } else {
        if (queue_.empty()) return;  // stopping, and everything has run
        term = term_;
        const auto dropped = [this](const Record& record) {
          return record.ticket <= droppedUpTo_ || (termRequired_ && !term_);
        };
        unrunnable = dropped(queue_.front());
        // A checkpoint asked for waits for the records before it, and those
        // after wait for it; a batch is all dropped or all run.
        while (!queue_.empty() && batch.size() < kBatch &&
               !(checkpointWanted_ && queue_.front().ticket > checkpointAfter_) &&
               dropped(queue_.front()) == unrunnable) {
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        // running_ keeps the taken records in Depth and in Queue's capacity check while the lock
        // is released.
        running_ = batch.size();
      }
    }
    if (batch.empty()) {
      RunCheckpoint();
      continue;
    }
    std::vector<WriteOutcome> outcomes;
    if (unrunnable) {
      outcomes.resize(batch.size());
      for (size_t i = 0; i < batch.size(); ++i) {
        outcomes[i].ticket = batch[i].ticket;
        Fail(outcomes[i], {Ending::Fenced, "this daemon holds no term of the standby lock"});
      }
    } else {
      outcomes = RunBatch(batch, term);
    }
    bool tell = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Outcomes already waiting were told of, and the take that follows gets these too.
      tell = outcomes_.empty();
      for (WriteOutcome& outcome : outcomes) outcomes_.push_back(std::move(outcome));
      // Batches finish in ticket order, so this batch's last ticket is the highest finished;
      // notify_all wakes every WaitFor to test its own ticket.
      finished_ = batch.back().ticket;
      running_ = 0;
      PublishDepth();
    }
    done_.notify_all();
    // Called outside the lock, and only when the list was empty before, so the main thread is told
    // once per take.
    if (tell) onOutcomes_();
  }
}

void WriteBehind::RunCheckpoint() {
  try {
    engine_->Checkpoint();
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      checkpointFailure_ = e.what();
    }
    onOutcomes_();
  }
}

std::vector<WriteOutcome> WriteBehind::RunBatch(const std::vector<Record>& batch,
                                                const std::optional<TermFence>& term) {
  std::vector<WriteOutcome> outcomes(batch.size());
  for (size_t i = 0; i < batch.size(); ++i) outcomes[i].ticket = batch[i].ticket;
  std::vector<size_t> live(batch.size());
  for (size_t i = 0; i < batch.size(); ++i) live[i] = i;
  // dropped counts records removed for their own failure; after kRerunsWithout of them the rest
  // goes one by one. With five records where the third fails its statement, the third gets its
  // error and the other four run again in a new transaction.
  for (size_t dropped = 0;; ++dropped) {
    const Ending ending = RunTransaction(batch, live, term, outcomes);
    if (ending.kind == Ending::Committed) return outcomes;
    const bool ownFault = ending.kind == Ending::Failed && ending.failure == DbFailure::Statement;
    if (ownFault && live.size() > 1) {
      // A record failed for its own sake and took the transaction with it:
      // it gets its error and the others run again without it. A batch where
      // record after record fails (or the COMMIT itself does) goes one by one.
      if (ending.failedAt >= live.size() || dropped >= kRerunsWithout) {
        RunOneByOne(batch, live, term, outcomes);
        return outcomes;
      }
      Fail(outcomes[live[ending.failedAt]], ending);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(ending.failedAt));
      continue;
    }
    // Unknown, or nothing can run without a connection: the whole batch ends
    // now rather than waiting out a time-out for every record.
    for (size_t i : live) Fail(outcomes[i], ending);
    return outcomes;
  }
}

void WriteBehind::Fail(WriteOutcome& outcome, const Ending& ending) {
  outcome.count = 0;
  outcome.error = ending.message;
  outcome.unknown = ending.kind == Ending::Unknown;
  // unreachable covers every failure except a fenced one or a statement's own, so Unknown endings
  // and lost connections both count as unreachable.
  outcome.unreachable = ending.kind != Ending::Fenced && ending.failure != DbFailure::Statement;
  outcome.fenced = ending.kind == Ending::Fenced;
}

WriteBehind::Ending WriteBehind::RunTransaction(const std::vector<Record>& batch, const std::vector<size_t>& live,
                                                const std::optional<TermFence>& term,
                                                std::vector<WriteOutcome>& outcomes) {
  // The term's fence goes first, in the same transaction (and pipeline): it
  // costs no round trip of its own.
  const size_t fenced = term ? 1 : 0;
  std::vector<BatchWrite> writes;
  writes.reserve(live.size() + fenced);
  // The fence at index 0 shifts every record's place by fenced in counts, elapsedNs and failedAt;
  // a count missing from the result reads as 0.
  if (term) writes.push_back({&term->sql, &term->params});
  for (size_t i : live) writes.push_back({&batch[i].sql, &batch[i].params});
  WriteOutcome& first = outcomes[live.front()];
  const auto noteLost = [&first](const std::string& what) { first.lost += (first.lost.empty() ? "" : "; ") + what; };
  // Runs at most twice: again is true only on the first pass, which alone may retry after a
  // connection lost before COMMIT.
  for (bool again = true;; again = false) {
    BatchWriteResult result;
    try {
      result = engine_->RunBatch(writes);
    } catch (const std::exception& e) {
      // An exception leaves unknown whether the transaction committed, so the Unknown ending makes
      // RunBatch fail every live record with it.
      engine_->Close();
      return {Ending::Unknown, e.what(), DbFailure::NoConnection};
    }
    for (const std::string& lost : result.lost) noteLost(lost);
    if (result.kind == BatchWriteResult::Kind::Committed) {
      uint64_t slowestNs = 0;
      for (size_t k = 0; k < live.size(); ++k) {
        WriteOutcome& outcome = outcomes[live[k]];
        const size_t at = k + fenced;
        outcome.count = at < result.counts.size() ? result.counts[at] : 0;
        outcome.elapsedNs = at < result.elapsedNs.size() ? result.elapsedNs[at] : 0;
        outcome.elapsedMs = outcome.elapsedNs / 1000000;
        slowestNs = std::max(slowestNs, outcome.elapsedNs);
        if (!result.countsKnown) outcome.lost += (outcome.lost.empty() ? "" : "; ") + std::string(kCountsUnknown);
      }
      if (stats_) stats_->dbCommit.Observe(slowestNs);
      return {};
    }
    const std::string message = result.error ? result.error->what() : "Database: the batch failed";
    const DbFailure failure = result.error ? result.error->Kind() : DbFailure::NoConnection;
    if (result.kind == BatchWriteResult::Kind::Unknown) return {Ending::Unknown, message, failure};
    // A statement failure at index 0 with a term is the fence refusing the write, so the records
    // end as fenced rather than as their own fault.
    if (term && failure == DbFailure::Statement && result.failedAt == 0) {
      return {Ending::Fenced, "the database refused this daemon's term: " + message};
    }
    // Lost before COMMIT: the server rolled the transaction back with the connection.
    if (failure == DbFailure::ConnectionLost && again) {
      noteLost(message);
      engine_->Close();
      continue;
    }
    return {Ending::Failed, message, failure, result.failedAt >= fenced ? result.failedAt - fenced : 0};
  }
}

void WriteBehind::RunOneByOne(const std::vector<Record>& batch, const std::vector<size_t>& live,
                              const std::optional<TermFence>& term, std::vector<WriteOutcome>& outcomes) {
  // Once nothing can run (no connection, or the term is over), the rest ends the same way unrun.
  std::optional<Ending> stop;
  // Each record runs in a transaction of its own, fence included; a statement failure or an
  // Unknown ending stops nothing, and the next record still runs.
  for (size_t i : live) {
    WriteOutcome& outcome = outcomes[i];
    outcome.count = 0;
    outcome.elapsedMs = 0;
    outcome.elapsedNs = 0;
    if (stop) {
      Fail(outcome, *stop);
      continue;
    }
    const Ending ending = RunTransaction(batch, {i}, term, outcomes);
    if (ending.kind == Ending::Committed) continue;
    Fail(outcome, ending);
    if (ending.kind == Ending::Fenced || (ending.kind == Ending::Failed && ending.failure != DbFailure::Statement)) {
      stop = ending;
    }
  }
}

}  // namespace korvex
