// Which entries of a slot table are free, as a bitmap: the lowest free entry
// is found a word (64 entries) at a time, so admitting a connection does not
// walk a table of thousands. Owned by the listener, beside the table it mirrors.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace korvex {

class FreeEntries {
 public:
  // Entries 1..count, all free; entry 0 (the listening socket) never is.
  void Reset(int count) {
    words_.assign(static_cast<size_t>(count) / 64 + 1, 0);
    count_ = count;
    free_ = 0;
    for (int entry = 1; entry <= count; ++entry) Release(entry);
  }
  void Take(int entry) {
    uint64_t& word = words_[static_cast<size_t>(entry) / 64];
    const uint64_t bit = uint64_t{1} << (entry % 64);
    if (word & bit) --free_;
    word &= ~bit;
  }
  void Release(int entry) {
    uint64_t& word = words_[static_cast<size_t>(entry) / 64];
    const uint64_t bit = uint64_t{1} << (entry % 64);
    if (!(word & bit)) ++free_;
    word |= bit;
  }
  // The lowest free entry, or 0 when all are taken.
  int Lowest() const {
    for (size_t i = 0; i < words_.size(); ++i) {
      if (words_[i] != 0) return static_cast<int>(i * 64) + std::countr_zero(words_[i]);
    }
    return 0;
  }
  int Count() const { return free_; }
  // The highest entry taken, or 0 when none is.
  int HighestTaken() const {
    for (size_t i = words_.size(); i-- > 0;) {
      uint64_t taken = ~words_[i];
      if (i == 0) taken &= ~uint64_t{1};  // entry 0 is not an entry
      const int last = count_ - static_cast<int>(i * 64);  // the word's last entry, counted in it
      if (last < 63) taken &= (uint64_t{1} << (last + 1)) - 1;
      if (taken != 0) return static_cast<int>(i * 64) + 63 - std::countl_zero(taken);
    }
    return 0;
  }

 private:
  std::vector<uint64_t> words_;
  int count_ = 0;
  int free_ = 0;
};

}  // namespace korvex
