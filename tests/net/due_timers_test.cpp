// The due-time heap and the free-entry bitmap against plain models: seeded
// random arms, re-arms, disarms and pops, and takes and releases.
#include "net/due_timers.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "net/free_entries.h"

namespace korvex {
namespace {

// After every step the heap is compared with a map from slot to due time. Size must match, Armed
// must match for the slot just touched, and Next must equal the smallest due time in the map, or
// be empty when the map is empty.
TEST(DueTimers, MatchesAModelThroughRandomArmsRearmsDisarmsAndPops) {
  constexpr int kSlots = 300;
  DueTimers timers(kSlots);
  std::map<int, uint64_t> model;  // slot -> due
  // A fixed seed makes every run identical, so the step number streamed into each assertion
  // pinpoints a failure.
  std::mt19937 random(17);
  uint64_t now = 0;
  for (int step = 0; step < 20000; ++step) {
    const int slot = static_cast<int>(random() % kSlots);
    switch (random() % 4) {
      case 0:
      // Arming a slot that is already armed must move its due time rather than add a second entry;
      // the Size check catches a duplicate.
      case 1: {  // arm or move, earlier or later
        const uint64_t due = now + random() % 5000;
        timers.Arm(slot, due);
        model[slot] = due;
        break;
      }
      case 2:
        timers.Disarm(slot);
        model.erase(slot);
        break;
      case 3: {
        now += random() % 200;
        // Everything due comes out, earliest first; nothing else does.
        uint64_t last = 0;
        // PopDue yields slots whose due time is at most now, in non-decreasing due order, and
        // returns empty once none are due.
        while (const std::optional<int> due = timers.PopDue(now)) {
          ASSERT_TRUE(model.count(*due)) << step;
          const uint64_t at = model[*due];
          ASSERT_LE(at, now) << step;
          ASSERT_GE(at, last) << step;
          last = at;
          model.erase(*due);
        }
        for (const auto& [s, at] : model) ASSERT_GT(at, now) << step << " slot " << s;
        break;
      }
    }
    ASSERT_EQ(timers.Size(), model.size()) << step;
    ASSERT_EQ(timers.Armed(slot), model.count(slot) == 1) << step;
    if (!model.empty()) {
      uint64_t earliest = UINT64_MAX;
      for (const auto& [s, at] : model) earliest = std::min(earliest, at);
      ASSERT_EQ(timers.Next(), earliest) << step;
    } else {
      ASSERT_FALSE(timers.Next().has_value()) << step;
    }
  }
}

// The model holds the free entries 1..200, which span more than one bitmap word. Repeated Takes or
// Releases of the same entry must leave Count unchanged, just as set erase and insert do.
TEST(FreeEntries, TheLowestFreeAndTheHighestTakenEntryAcrossWords) {
  FreeEntries entries;
  entries.Reset(200);
  std::set<int> model;
  for (int e = 1; e <= 200; ++e) model.insert(e);
  EXPECT_EQ(entries.Count(), 200);
  std::mt19937 random(5);
  for (int step = 0; step < 5000; ++step) {
    const int entry = 1 + static_cast<int>(random() % 200);
    if (random() % 2) {
      entries.Take(entry);
      model.erase(entry);
    } else {
      entries.Release(entry);
      model.insert(entry);
    }
    ASSERT_EQ(entries.Lowest(), model.empty() ? 0 : *model.begin()) << step;
    ASSERT_EQ(entries.Count(), static_cast<int>(model.size())) << step;
    int highestTaken = 0;
    // Scans down from 200 for the first entry not free. The result is 0 when every entry is free.
    for (int e = 200; e >= 1 && highestTaken == 0; --e) {
      if (!model.count(e)) highestTaken = e;
    }
    ASSERT_EQ(entries.HighestTaken(), highestTaken) << step;
  }
  for (int e = 1; e <= 200; ++e) entries.Take(e);
  // Entry 0 is never free, so 0 can only mean that no entry is free.
  EXPECT_EQ(entries.Lowest(), 0);  // entry 0 is never free
}

}  // namespace
}  // namespace korvex
