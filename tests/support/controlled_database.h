// An engine wrapper for the writer's tests that the test thread steers while
// the writer thread runs it: held, every call waits until released; the next
// `LoseConnections` statements fail as on a connection the server dropped;
// the next `LoseCommits` commits are applied and then fail the same way, as
// when the link breaks before the server's answer to COMMIT comes back; while
// down, every call fails as on an unreachable server. Counts the transactions
// and statements that reached the engine.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "db/database.h"

namespace korvex::test {

class ControlledDatabase final : public Database {
 public:
  explicit ControlledDatabase(std::unique_ptr<Database> inner) : inner_(std::move(inner)) {}

  void Hold();
  void Release();
  void LoseConnections(int count);
  void LoseCommits(int count);
  void SetDown(bool down);
  int Transactions() const;
  int Statements() const;
  // Calls that have reached the gate, held or not.
  int Arrivals() const;

  Dialect SqlDialect() const override { return inner_->SqlDialect(); }
  ResultSet Select(const std::string& sql, const DbParams& params) override;
  int64_t Execute(const std::string& sql, const DbParams& params) override;
  void Close() override { inner_->Close(); }
  void Begin() override;
  void Commit() override;
  void Rollback() override { inner_->Rollback(); }
  void Checkpoint() override;

 private:
  // Waits while held, then fails as configured.
  void Enter(bool statement);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  int lose_ = 0;
  int loseCommits_ = 0;
  bool down_ = false;
  int transactions_ = 0;
  int statements_ = 0;
  int arrivals_ = 0;
  std::unique_ptr<Database> inner_;
};

}  // namespace korvex::test
