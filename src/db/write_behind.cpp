// The writer thread: batches in queue order, one transaction each.
#include "db/write_behind.h"

#include <utility>

namespace korvex {

WriteBehind::WriteBehind(std::unique_ptr<Database> engine, const Clock& clock, std::function<void()> onOutcomes)
    : engine_(std::move(engine)), clock_(clock), onOutcomes_(std::move(onOutcomes)), thread_([this] { Run(); }) {}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
}

uint64_t WriteBehind::Queue(std::string sql, DbParams params) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return queue_.size() + running_ < kCapacity; });
  const uint64_t ticket = ++queued_;
  queue_.push_back(Record{ticket, std::move(sql), std::move(params)});
  lock.unlock();
  work_.notify_one();
  return ticket;
}

std::vector<WriteOutcome> WriteBehind::TakeOutcomes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(outcomes_, {});
}

bool WriteBehind::WaitFor(uint64_t ticket, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return done_.wait_for(lock, limit, [this, ticket] { return finished_ >= ticket; });
}

void WriteBehind::Run() {
  for (;;) {
    std::vector<Record> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) return;  // stopping, and everything has run
      while (!queue_.empty() && batch.size() < kBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      running_ = batch.size();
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
    }
    done_.notify_all();
    if (tell) onOutcomes_();
  }
}

std::vector<WriteOutcome> WriteBehind::RunBatch(const std::vector<Record>& batch) {
  std::vector<WriteOutcome> outcomes(batch.size());
  for (size_t i = 0; i < batch.size(); ++i) outcomes[i].ticket = batch[i].ticket;
  try {
    // A lost connection took its open transaction along: the batch runs
    // again whole on the new one.
    RunReconnecting(
        *engine_, [&] { RunTogether(batch, outcomes); },
        [&](const DbError& lost) { outcomes.front().lost = lost.what(); });
    return outcomes;
  } catch (const DbError& e) {
    try {
      engine_->Rollback();
    } catch (const DbError&) {
      engine_->Close();  // the transaction goes with the connection
    }
    if (e.Kind() != DbFailure::Statement || batch.size() == 1) {
      // Nothing can run without a connection: the whole batch fails now
      // rather than waiting out a time-out for every record.
      for (WriteOutcome& outcome : outcomes) {
        outcome.error = e.what();
        outcome.unreachable = e.Kind() != DbFailure::Statement;
      }
      return outcomes;
    }
  } catch (const std::exception& e) {
    engine_->Close();
    for (WriteOutcome& outcome : outcomes) outcome.error = e.what();
    return outcomes;
  }
  RunOneByOne(batch, outcomes);
  return outcomes;
}

void WriteBehind::RunTogether(const std::vector<Record>& batch, std::vector<WriteOutcome>& outcomes) {
  engine_->Begin();
  for (size_t i = 0; i < batch.size(); ++i) {
    const uint64_t start = clock_.TickMs();
    const uint64_t startNs = MonotonicNs();
    outcomes[i].count = engine_->Execute(batch[i].sql, batch[i].params);
    outcomes[i].elapsedMs = clock_.TickMs() - start;
    outcomes[i].elapsedNs = MonotonicNs() - startNs;
  }
  const uint64_t start = clock_.TickMs();
  const uint64_t startNs = MonotonicNs();
  engine_->Commit();
  const uint64_t commitMs = clock_.TickMs() - start;
  const uint64_t commitNs = MonotonicNs() - startNs;
  for (WriteOutcome& outcome : outcomes) {
    outcome.elapsedMs += commitMs;
    outcome.elapsedNs += commitNs;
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
    try {
      const uint64_t start = clock_.TickMs();
      const uint64_t startNs = MonotonicNs();
      outcome.count = RunReconnecting(
          *engine_, [&] { return engine_->Execute(batch[i].sql, batch[i].params); },
          [&](const DbError& lost) { outcome.lost = lost.what(); });
      outcome.elapsedMs = clock_.TickMs() - start;
      outcome.elapsedNs = MonotonicNs() - startNs;
    } catch (const DbError& e) {
      outcome.error = e.what();
      outcome.unreachable = e.Kind() != DbFailure::Statement;
      if (outcome.unreachable) unreachable = e.what();
    }
  }
}

}  // namespace korvex
