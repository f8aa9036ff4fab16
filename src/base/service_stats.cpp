// Histogram buckets and the fixed label texts of the service counters.
#include "base/service_stats.h"

#include <algorithm>

namespace korvex {

void Histogram::Observe(uint64_t ns) {
  const uint64_t* first = bounds_.upperNs.data();
  // Buckets hold values up to and including their bound.
  const size_t bucket = static_cast<size_t>(std::lower_bound(first, first + bounds_.size, ns) - first);
  buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  // The bucket and the sum are separate relaxed adds, so a concurrent Read may see one without the
  // other.
  sumNs_.fetch_add(ns, std::memory_order_relaxed);
}

Histogram::Reading Histogram::Read() const {
  Reading reading;
  reading.bounds = bounds_;
  uint64_t running = 0;
  // The loop runs to size inclusive to take in the +Inf bucket. Entries past it in the reading
  // stay zero.
  for (size_t i = 0; i <= bounds_.size; ++i) {
    running += buckets_[i].load(std::memory_order_relaxed);
    reading.cumulative[i] = running;
  }
  // The count comes from the same loads as the buckets, so it always matches the +Inf entry. The
  // sum is loaded later and may include observations that the count leaves out.
  reading.count = running;
  reading.sumNs = sumNs_.load(std::memory_order_relaxed);
  return reading;
}

std::string_view LoginOutcomeLabel(size_t code) {
  static constexpr std::array<std::string_view, kLoginOutcomeCount> kLabels{
      "success", "password", "banned", "in_use", "failed", "antibrute", "mask", "test", "guard", "hbind", "exec_login"};
  // A code outside the table, such as 11, is labelled "failed" instead of indexing past the array.
  return code < kLabels.size() ? kLabels[code] : "failed";
}

std::string_view PasswordFormLabel(PasswordForm form) {
  static constexpr std::array<std::string_view, kPasswordFormCount> kLabels{"argon2id", "salted_md5", "legacy",  "md5",
                                                                            "sha1",     "none",       "unusable"};
  const auto index = static_cast<size_t>(form);
  // A form outside the table, kCount included, is labelled "unusable".
  return index < kLabels.size() ? kLabels[index] : "unusable";
}

std::string_view RefusalCauseLabel(RefusalCause cause) {
  switch (cause) {
    case RefusalCause::kServiceOff:
      return "service_off";
    case RefusalCause::kBlockList:
      return "block_list";
    case RefusalCause::kPerAddress:
      return "per_address";
    case RefusalCause::kAntiDos:
      return "anti_dos";
    // kCount is not a real cause, so it falls through to "unknown".
    case RefusalCause::kCount:
      break;
  }
  return "unknown";
}

std::string_view GuardReportResultLabel(GuardReportResult result) {
  // Every other value, kCount included, is labelled "rejected".
  return result == GuardReportResult::kVerified ? "verified" : "rejected";
}

std::string_view CloseReasonLabel(CloseReason reason) {
  static constexpr std::array<std::string_view, static_cast<size_t>(CloseReason::kCount)> kLabels{
      "idle", "send_limit", "held_replies", "protocol"};
  // A value at or above kCount would index past the table, so it is labelled "unknown".
  return reason < CloseReason::kCount ? kLabels[static_cast<size_t>(reason)] : "unknown";
}

std::string_view ReconnectTriggerLabel(ReconnectTrigger trigger) {
  return trigger == ReconnectTrigger::kLost ? "lost" : "probe";
}

std::string_view ListenPortLabel(ListenPort port) { return port == ListenPort::kClient ? "client" : "world"; }

std::string_view ServiceRoleLabel(ServiceRole role) {
  static constexpr std::array<std::string_view, static_cast<size_t>(ServiceRole::kCount)> kLabels{
      "standby", "starting", "active", "draining"};
  return role < ServiceRole::kCount ? kLabels[static_cast<size_t>(role)] : "unknown";
}

std::string_view ServingStopLabel(ServingStop cause) {
  static constexpr std::array<std::string_view, static_cast<size_t>(ServingStop::kCount)> kLabels{
      "lock_unproven", "lock_lost", "listener", "step_down"};
  return cause < ServingStop::kCount ? kLabels[static_cast<size_t>(cause)] : "unknown";
}

void ServiceStats::ObserveStatement(size_t id, uint64_t ns, bool ran) {
  // Ids at or above kMaxStatementIds are dropped: they are neither timed nor counted.
  if (id >= kMaxStatementIds) return;
  if (ran) {
    // Only statements that ran contribute a duration. A failed statement only adds to its failure
    // counter.
    statements[id].Observe(ns);
  } else {
    Add(statementFailures[id]);
  }
}

}  // namespace korvex
