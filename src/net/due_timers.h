// When each client connection is next due for a look (its idle limit, the
// answer the daemon owes it, its frames waiting for the socket), kept in a
// heap ordered by due time and indexed by slot, so that a pass looks only at
// the connections that are due instead of every entry. Each slot is in the
// heap at most once. Owned by the listener.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace korvex {

class DueTimers {
 public:
  // Slots 0..slots-1 may be armed.
  explicit DueTimers(int slots = 0) { Reset(slots); }
  void Reset(int slots);

  // Arms the slot for `due` (ms tick), earlier or later than before.
  void Arm(int slot, uint64_t due);
  void Disarm(int slot);
  bool Armed(int slot) const { return position_[static_cast<size_t>(slot)] >= 0; }
  std::optional<uint64_t> DueOf(int slot) const;

  // The earliest due time, if any slot is armed.
  std::optional<uint64_t> Next() const;
  // Disarms and returns the earliest slot due at or before `now`; nothing when none is.
  std::optional<int> PopDue(uint64_t now);
  size_t Size() const { return heap_.size(); }

 private:
  struct Node {
    uint64_t due;
    int slot;
  };
  void Place(size_t at, Node node);
  void SiftUp(size_t at);
  void SiftDown(size_t at);
  void RemoveAt(size_t at);

  std::vector<Node> heap_;
  std::vector<int> position_;  // by slot: index in heap_, or -1
};

}  // namespace korvex
