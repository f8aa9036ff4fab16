// The one-after-another transaction of a batch, for engines that cannot
// pipeline, and the end the pipelining engines' batches share.
#include "db/database.h"

#include "base/service_stats.h"

namespace korvex {

BatchWriteResult FinishedBatch(BatchWriteResult result, const std::optional<DbError>& recordError, size_t failedAt,
                               uint64_t startNs) {
  if (recordError) {
    result.kind = BatchWriteResult::Kind::Failed;
    result.error = recordError;
    result.failedAt = failedAt;
    result.counts.assign(result.counts.size(), 0);
  }
  const uint64_t elapsed = MonotonicNs() - startNs;
  for (uint64_t& ns : result.elapsedNs) ns = elapsed;
  return result;
}

BatchWriteResult Database::RunBatch(std::span<const BatchWrite> writes) {
  BatchWriteResult result;
  result.counts.assign(writes.size(), 0);
  result.elapsedNs.assign(writes.size(), 0);
  size_t at = 0;
  bool committing = false;
  try {
    Begin();
    for (; at < writes.size(); ++at) {
      const uint64_t start = MonotonicNs();
      result.counts[at] = Execute(*writes[at].sql, *writes[at].params);
      result.elapsedNs[at] = MonotonicNs() - start;
    }
    committing = true;
    const uint64_t start = MonotonicNs();
    Commit();
    const uint64_t commitNs = MonotonicNs() - start;
    for (uint64_t& ns : result.elapsedNs) ns += commitNs;
    return result;
  } catch (const DbError& e) {
    result.error = e;
    result.failedAt = at;
    // The COMMIT went out and its answer did not come back: the server may
    // have committed. The connection is of no further use either way.
    if (committing && e.ConnectionLost()) {
      Close();
      result.kind = BatchWriteResult::Kind::Unknown;
      return result;
    }
    result.kind = BatchWriteResult::Kind::Failed;
    try {
      Rollback();
    } catch (const DbError&) {
      Close();  // the transaction goes with the connection
    }
    return result;
  } catch (const std::exception& e) {
    Close();
    result.kind = committing ? BatchWriteResult::Kind::Unknown : BatchWriteResult::Kind::Failed;
    result.error = DbError(e.what(), DbFailure::NoConnection);
    result.failedAt = at;
    return result;
  }
}

}  // namespace korvex
