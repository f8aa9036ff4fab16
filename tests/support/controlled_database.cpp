// The steerable engine wrapper of the writer's tests.
#include "support/controlled_database.h"

namespace korvex::test {

// Calls that arrive from now on wait in Enter until Release.
void ControlledDatabase::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = true;
}

void ControlledDatabase::Release() {
  // Told under the lock: a released writer may end and take the engine with
  // it as soon as the lock is free, and nothing here is touched after that.
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = false;
  released_.notify_all();
}

// Sets the count rather than adding to it. Only Select and Execute use it up.
void ControlledDatabase::LoseConnections(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  lose_ = count;
}

void ControlledDatabase::LoseCommits(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  loseCommits_ = count;
}

void ControlledDatabase::SetDown(bool down) {
  std::lock_guard<std::mutex> lock(mutex_);
  down_ = down;
}

int ControlledDatabase::Transactions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transactions_;
}

int ControlledDatabase::Statements() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statements_;
}

int ControlledDatabase::Arrivals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return arrivals_;
}

// Each call counts as an arrival before it waits, so a test can see a call held by Hold.
// Statements are counted after the wait, even ones that then fail. Down is checked first, so while
// down the lost-connection count is not used up.
void ControlledDatabase::Enter(bool statement) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++arrivals_;
  released_.wait(lock, [this] { return !held_; });
  if (statement) ++statements_;
  if (down_) throw DbError("Server is down", DbFailure::NoConnection);
  if (statement && lose_ > 0) {
    --lose_;
    throw DbError("Connection lost", DbFailure::ConnectionLost);
  }
}

ResultSet ControlledDatabase::Select(const std::string& sql, const DbParams& params) {
  Enter(true);
  return inner_->Select(sql, params);
}

int64_t ControlledDatabase::Execute(const std::string& sql, const DbParams& params) {
  Enter(true);
  return inner_->Execute(sql, params);
}

// Counted only once Enter lets the call through, before the inner Begin runs.
void ControlledDatabase::Begin() {
  Enter(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++transactions_;
  }
  inner_->Begin();
}

// The inner commit runs first, so a lost commit leaves the data committed while the caller sees a
// failure.
void ControlledDatabase::Commit() {
  Enter(false);
  inner_->Commit();
  std::lock_guard<std::mutex> lock(mutex_);
  if (loseCommits_ > 0) {
    --loseCommits_;
    throw DbError("Connection lost during commit", DbFailure::ConnectionLost);
  }
}

void ControlledDatabase::Checkpoint() {
  Enter(false);
  inner_->Checkpoint();
}

}  // namespace korvex::test
