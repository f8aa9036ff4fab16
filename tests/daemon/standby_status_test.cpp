// The standby lines of `ctl status`, for each state of the role: its own
// term (with the lock or by the term alone, the proof's age, a recheck), the
// other's (its holder and lease), a zone that differs, and the lock's
// questions.
#include "daemon/standby_status.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(StandbyStatus, LinesForEachState) {
  const auto view = [](ServiceRole role) {
    StandbyView v;
    v.role = role;
    v.fenceMs = 2000;
    return v;
  };
  StandbyView active = view(ServiceRole::kActive);
  active.term = 7;
  active.lockHeld = true;
  active.proofAgeMs = 312;
  StandbyView byTerm = active;
  byTerm.lockHeld = false;
  StandbyView rechecking = view(ServiceRole::kStandby);
  rechecking.term = 7;
  rechecking.rechecking = true;
  rechecking.lockHeld = true;
  StandbyView standing = view(ServiceRole::kStandby);
  standing.term = 9;
  standing.holder = "db2:4411";
  standing.leaseAgeMs = 420;
  StandbyView apart = view(ServiceRole::kStandby);
  apart.zoneDiffers = "Europe/Berlin +3600/+7200";
  const struct {
    StandbyView view;
    const char* first;
  } cases[] = {
      {active, "Term: 7, held by this daemon with the lock; proof 312 ms old\n"},
      {byTerm, "Term: 7, held by this daemon by the term alone (the lock not yet free); proof 312 ms old\n"},
      {rechecking, "Term: 7, held by this daemon with the lock; no proof, asking the database again\n"},
      {standing, "Term: 9, held by db2:4411; its lease renewed 420 ms ago by the database's clock\n"},
      {view(ServiceRole::kStandby), "Term: none yet\n"},
  };
  const Histogram none;
  for (const auto& c : cases) {
    const std::string text = StandbyStatusText(c.view, none.Read(), 0);
    EXPECT_EQ(text, std::string(c.first) + "Fence: 2000 ms\nLock questions: none answered yet, 0 failed\n");
  }
  EXPECT_EQ(StandbyStatusText(apart, none.Read(), 2),
            "Term: none yet\nFence: 2000 ms\nTime zone: differs from the pair's (Europe/Berlin +3600/+7200); not "
            "serving\nLock questions: none answered yet, 2 failed\n");
}

TEST(StandbyStatus, TheLockQuestionsMeanAndMiddle) {
  Histogram questions;
  for (const uint64_t ns : {400'000u, 600'000u, 800'000u, 3'000'000'000u}) questions.Observe(ns);
  StandbyView v;
  v.fenceMs = 2000;
  const std::string text = StandbyStatusText(v, questions.Read(), 1);
  EXPECT_NE(text.find("Lock questions: 4, mean 750.5 ms, half within 1.0 ms, 1 failed\n"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace korvex
