// The writer thread: batches in queue order, one transaction each.
#include "db/write_behind.h"

#include <algorithm>
#include <utility>

namespace korvex {

WriteBehind::WriteBehind(std::unique_ptr<Database> engine, const Clock& clock, std::function<void()> onOutcomes,
                         ServiceStats* stats, size_t capacity, size_t reserve)
    : gate_(new StoppableDatabase(std::move(engine))),
      engine_(gate_),
      clock_(clock),
      onOutcomes_(std::move(onOutcomes)),
      stats_(stats),
      capacity_(capacity),
      reserve_(std::min(reserve, capacity)),
      thread_([this] { Run(); }) {}

WriteBehind::~WriteBehind() { Stop(); }

void WriteBehind::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  if (thread_.joinable()) thread_.join();
}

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

uint64_t WriteBehind::Queue(std::string sql, DbParams params, bool reserved) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (queue_.size() + running_ >= (reserved ? capacity_ : capacity_ - reserve_)) return 0;
  const uint64_t ticket = ++queued_;
  queue_.push_back(Record{ticket, std::move(sql), std::move(params)});
  PublishDepth();
  lock.unlock();
  work_.notify_one();
  return ticket;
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
  std::unique_lock<std::mutex> lock(mutex_);
  return done_.wait_for(lock, limit, [this, ticket] { return finished_ >= ticket; });
}

void WriteBehind::RequestCheckpoint() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    checkpointWanted_ = true;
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
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return !queue_.empty() || stopping_ || CheckpointDue(); });
      if (CheckpointDue()) {
        checkpointWanted_ = false;
      } else {
        if (queue_.empty()) return;  // stopping, and everything has run
        // A checkpoint asked for waits for the records before it, and those after wait for it.
        while (!queue_.empty() && batch.size() < kBatch &&
               !(checkpointWanted_ && queue_.front().ticket > checkpointAfter_)) {
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        running_ = batch.size();
      }
    }
    if (batch.empty()) {
      RunCheckpoint();
      continue;
    }
    std::vector<WriteOutcome> outcomes = RunBatch(batch);
    bool tell = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Outcomes already waiting were told of, and the take that follows gets these too.
      tell = outcomes_.empty();
      for (WriteOutcome& outcome : outcomes) outcomes_.push_back(std::move(outcome));
      finished_ = batch.back().ticket;
      running_ = 0;
      PublishDepth();
    }
    done_.notify_all();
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

std::vector<WriteOutcome> WriteBehind::RunBatch(const std::vector<Record>& batch) {
  std::vector<WriteOutcome> outcomes(batch.size());
  for (size_t i = 0; i < batch.size(); ++i) outcomes[i].ticket = batch[i].ticket;
  const Ending ending = RunTransaction(batch.data(), outcomes.data(), batch.size());
  if (ending.kind == Ending::Committed) return outcomes;
  if (ending.kind == Ending::Failed && ending.failure == DbFailure::Statement && batch.size() > 1) {
    RunOneByOne(batch, outcomes);
    return outcomes;
  }
  // Unknown, or nothing can run without a connection: the whole batch ends
  // now rather than waiting out a time-out for every record.
  for (WriteOutcome& outcome : outcomes) {
    outcome.count = 0;
    outcome.error = ending.message;
    outcome.unknown = ending.kind == Ending::Unknown;
    outcome.unreachable = ending.failure != DbFailure::Statement;
  }
  return outcomes;
}

WriteBehind::Ending WriteBehind::RunTransaction(const Record* records, WriteOutcome* outcomes, size_t count) {
  for (bool again = true;; again = false) {
    bool committing = false;
    try {
      engine_->Begin();
      for (size_t i = 0; i < count; ++i) {
        const uint64_t start = clock_.TickMs();
        const uint64_t startNs = MonotonicNs();
        outcomes[i].count = engine_->Execute(records[i].sql, records[i].params);
        outcomes[i].elapsedMs = clock_.TickMs() - start;
        outcomes[i].elapsedNs = MonotonicNs() - startNs;
      }
      committing = true;
      const uint64_t start = clock_.TickMs();
      const uint64_t startNs = MonotonicNs();
      engine_->Commit();
      const uint64_t commitMs = clock_.TickMs() - start;
      const uint64_t commitNs = MonotonicNs() - startNs;
      if (stats_) stats_->dbCommit.Observe(commitNs);
      for (size_t i = 0; i < count; ++i) {
        outcomes[i].elapsedMs += commitMs;
        outcomes[i].elapsedNs += commitNs;
      }
      return {};
    } catch (const DbError& e) {
      // The COMMIT went out and its answer did not come back: the server may
      // have committed. The connection is of no further use either way.
      if (committing && e.ConnectionLost()) {
        engine_->Close();
        return {Ending::Unknown, e.what(), e.Kind()};
      }
      Abandon();
      // Lost before COMMIT: the server rolled the transaction back with the connection.
      if (e.ConnectionLost() && again) {
        outcomes[0].lost += (outcomes[0].lost.empty() ? "" : "; ") + std::string(e.what());
        engine_->Close();
        continue;
      }
      return {Ending::Failed, e.what(), e.Kind()};
    } catch (const std::exception& e) {
      engine_->Close();
      return {committing ? Ending::Unknown : Ending::Failed, e.what(), DbFailure::NoConnection};
    }
  }
}

void WriteBehind::Abandon() {
  try {
    engine_->Rollback();
  } catch (const DbError&) {
    engine_->Close();  // the transaction goes with the connection
  }
}

void WriteBehind::RunOneByOne(const std::vector<Record>& batch, std::vector<WriteOutcome>& outcomes) {
  std::string unreachable;
  for (size_t i = 0; i < batch.size(); ++i) {
    WriteOutcome& outcome = outcomes[i];
    outcome.count = 0;
    outcome.elapsedMs = 0;
    outcome.elapsedNs = 0;
    if (!unreachable.empty()) {
      outcome.error = unreachable;
      outcome.unreachable = true;
      continue;
    }
    const Ending ending = RunTransaction(&batch[i], &outcome, 1);
    if (ending.kind == Ending::Committed) continue;
    outcome.count = 0;
    outcome.error = ending.message;
    outcome.unknown = ending.kind == Ending::Unknown;
    outcome.unreachable = ending.failure != DbFailure::Statement;
    if (ending.kind == Ending::Failed && ending.failure != DbFailure::Statement) unreachable = ending.message;
  }
}

}  // namespace korvex
