// An engine the writer can give up on from another thread: once stopped,
// every call fails at once as on a server that cannot be reached, without
// reaching the engine, so a batch that is running ends at its next statement
// instead of waiting out a time-out for every record left in it. A call
// already inside the engine ends by the engine's own time-outs. Stop: any
// thread; everything else: the one thread that uses the engine.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "db/database.h"

namespace korvex {

class StoppableDatabase final : public Database {
 public:
  explicit StoppableDatabase(std::unique_ptr<Database> inner) : inner_(std::move(inner)) {}

  void Stop() { stopped_.store(true, std::memory_order_release); }

  Dialect SqlDialect() const override { return inner_->SqlDialect(); }
  ResultSet Select(const std::string& sql, const DbParams& params) override;
  int64_t Execute(const std::string& sql, const DbParams& params) override;
  std::vector<BatchReadResult> SelectMany(std::span<const BatchRead> reads) override;
  // A pipelining engine's own batch, which its time limits bound; once
  // stopped, it fails unsent. Other engines run the batch statement by
  // statement through the gate, so a stop ends it between two statements.
  BatchWriteResult RunBatch(std::span<const BatchWrite> writes) override;
  bool PipelinesBatches() const override { return inner_->PipelinesBatches(); }
  // Closing is how a stopped writer lets its transaction go: it always reaches the engine.
  void Close() override { inner_->Close(); }
  void Interrupt() override { inner_->Interrupt(); }
  void Begin() override;
  void Commit() override;
  void Rollback() override;
  void Checkpoint() override;

 private:
  void Gate() const;

  std::unique_ptr<Database> inner_;
  std::atomic<bool> stopped_{false};
};

}  // namespace korvex
