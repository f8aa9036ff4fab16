// The writes nobody waits for the answer of, run on a thread of their own over
// a connection of their own: taken in the order they were queued, committed in
// batches of one transaction each, and their outcomes handed back in that
// order. The caller learns when outcomes are ready through `onOutcomes`
// (called on the writer thread) and takes them on its own thread.
//
// Queue, TakeOutcomes and WaitFor belong to one caller thread; the engine is
// used by the writer thread only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/service_stats.h"
#include "db/database.h"

namespace korvex {

struct WriteOutcome {
  uint64_t ticket = 0;
  int64_t count = 0;       // affected rows
  std::string error;       // the engine's message when it failed; empty when it ran
  std::string lost;        // a connection found gone on the way (the write then ran once more)
  uint64_t elapsedMs = 0;  // running it, and the commit of its batch (the injected clock)
  uint64_t elapsedNs = 0;  // the same in monotonic nanoseconds, for the statement counts
  // It failed for want of a connection, not for its own sake.
  bool unreachable = false;
};

class WriteBehind {
 public:
  // Records queued and not yet run: Queue waits while there are this many.
  static constexpr size_t kCapacity = 4096;
  // Records in one transaction at most.
  static constexpr size_t kBatch = 256;

  WriteBehind(std::unique_ptr<Database> engine, const Clock& clock, std::function<void()> onOutcomes);
  // Runs what is still queued (each batch bounded by the engine's time-outs),
  // then stops the thread.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // The record's ticket: 1, 2, 3... in the order of the calls.
  uint64_t Queue(std::string sql, DbParams params);
  // Every outcome ready so far, in ticket order.
  std::vector<WriteOutcome> TakeOutcomes();
  // Until the outcome of `ticket` is ready; false when `limit` passed first.
  bool WaitFor(uint64_t ticket, std::chrono::milliseconds limit);

 private:
  struct Record {
    uint64_t ticket = 0;
    std::string sql;
    DbParams params;
  };

  void Run();
  std::vector<WriteOutcome> RunBatch(const std::vector<Record>& batch);
  // One transaction for the whole batch; throws the first failure.
  void RunTogether(const std::vector<Record>& batch, std::vector<WriteOutcome>& outcomes);
  // Each record in a transaction of its own, so one failing statement fails alone.
  void RunOneByOne(const std::vector<Record>& batch, std::vector<WriteOutcome>& outcomes);

  std::unique_ptr<Database> engine_;  // writer thread only
  const Clock& clock_;
  std::function<void()> onOutcomes_;

  std::mutex mutex_;
  std::condition_variable work_;  // the writer waits for records
  std::condition_variable done_;  // the caller waits for room or an outcome
  std::deque<Record> queue_;
  size_t running_ = 0;
  std::vector<WriteOutcome> outcomes_;
  uint64_t queued_ = 0;    // last ticket handed out
  uint64_t finished_ = 0;  // last ticket with an outcome
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace korvex
