// Formatting the standby lines of `ctl status`.
#include "daemon/standby_status.h"

#include <fmt/format.h>

namespace korvex {
namespace {

// The argument is in nanoseconds and is printed as milliseconds with one decimal: 2500000 gives
// "2.5 ms".
std::string Milliseconds(uint64_t ns) { return fmt::format("{:.1f} ms", static_cast<double>(ns) / 1e6); }

std::string TermLine(const StandbyView& v) {
  // A term of 0 means none is known.
  if (v.term == 0) return "Term: none yet\n";
  if (v.OwnTerm()) {
    std::string line = fmt::format("Term: {}, held by this daemon {}", v.term,
                                   v.lockHeld ? "with the lock" : "by the term alone (the lock not yet free)");
    // A proofAgeMs of -1 means no proof yet.
    line += v.proofAgeMs >= 0 ? fmt::format("; proof {} ms old", v.proofAgeMs) : "; no proof";
    if (v.rechecking) line += ", asking the database again";
    return line + "\n";
  }
  // An empty holder is shown as "?".
  std::string line = fmt::format("Term: {}, held by {}", v.term, v.holder.empty() ? "?" : v.holder);
  if (v.leaseAgeMs >= 0) line += fmt::format("; its lease renewed {} ms ago by the database's clock", v.leaseAgeMs);
  return line + "\n";
}

// The bound of the bucket the middle question falls in: "within" it.
std::string Median(const Histogram::Reading& r) {
  for (size_t i = 0; i < r.bounds.size; ++i) {
    // The first bucket whose cumulative count reaches half. With a count of 10 and cumulative
    // counts 3, 6, and so on, the second bucket wins, since 6 * 2 >= 10.
    if (r.cumulative[i] * 2 >= r.count) return "within " + Milliseconds(r.bounds.upperNs[i]);
  }
  // If no bucket reaches half, the last bound is printed. With no buckets at all, the bound is 0.
  return "above " + Milliseconds(r.bounds.size ? r.bounds.upperNs[r.bounds.size - 1] : 0);
}

}  // namespace

std::string StandbyStatusText(const StandbyView& v, const Histogram::Reading& questions, uint64_t failures) {
  std::string text = TermLine(v);
  text += fmt::format("Fence: {} ms\n", v.fenceMs);
  if (!v.zoneDiffers.empty()) text += fmt::format("Time zone: differs from the pair's ({}); not serving\n", v.zoneDiffers);
  // Zero answers are handled here, before the mean's division.
  if (questions.count == 0) {
    text += fmt::format("Lock questions: none answered yet, {} failed\n", failures);
  } else {
    // The mean is an integer division in nanoseconds, done before the value is formatted.
    text += fmt::format("Lock questions: {}, mean {}, half {}, {} failed\n", questions.count,
                        Milliseconds(questions.sumNs / questions.count), Median(questions), failures);
  }
  return text;
}

}  // namespace korvex
