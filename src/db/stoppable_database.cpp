// The writer's engine behind its stop switch.
#include "db/stoppable_database.h"

namespace korvex {

// The acquire load pairs with Stop's release store, so a stop made on another thread is seen here
// at the engine thread's next call; NoConnection makes callers end what is left as they would for
// a server that cannot be reached.
void StoppableDatabase::Gate() const {
  if (stopped_.load(std::memory_order_acquire)) {
    throw DbError("Database writer stopped: the stop's time for writes ran out", DbFailure::NoConnection);
  }
}

ResultSet StoppableDatabase::Select(const std::string& sql, const DbParams& params) {
  Gate();
  return inner_->Select(sql, params);
}

int64_t StoppableDatabase::Execute(const std::string& sql, const DbParams& params) {
  Gate();
  return inner_->Execute(sql, params);
}

std::vector<BatchReadResult> StoppableDatabase::SelectMany(std::span<const BatchRead> reads) {
  Gate();
  return inner_->SelectMany(reads);
}

BatchWriteResult StoppableDatabase::RunBatch(std::span<const BatchWrite> writes) {
  if (!inner_->PipelinesBatches()) return Database::RunBatch(writes);
  try {
    Gate();
  } catch (const DbError& e) {
    // A stopped pipelining engine is sent nothing: every write reports zero rows and zero time
    // with the gate's error, sized to the writes so results still line up by position.
    BatchWriteResult unsent;
    unsent.kind = BatchWriteResult::Kind::Failed;
    unsent.counts.assign(writes.size(), 0);
    unsent.elapsedNs.assign(writes.size(), 0);
    unsent.error = e;
    return unsent;
  }
  return inner_->RunBatch(writes);
}

void StoppableDatabase::Begin() {
  Gate();
  inner_->Begin();
}

void StoppableDatabase::Commit() {
  Gate();
  inner_->Commit();
}

void StoppableDatabase::Rollback() {
  Gate();
  inner_->Rollback();
}

void StoppableDatabase::Checkpoint() {
  Gate();
  inner_->Checkpoint();
}

}  // namespace korvex
