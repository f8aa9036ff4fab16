// Which account names and uids the writes handed to the writer and not yet
// reported touch, by ticket: what a read on a worker that learns its account
// only there must wait for. Filled when a write is queued and emptied as its
// outcome is taken, on the main thread; asked from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "db/catalogue.h"

namespace korvex {

class WriteKeyIndex {
 public:
  // A queued write: `account` counts for kind Account, `uid` for kind Uid; a
  // write of kind Every touches every row.
  void Add(uint64_t ticket, StatementScope::Kind kind, const std::string& account, int64_t uid);
  // The write with this ticket was reported; writes are reported in ticket order.
  void Done(uint64_t ticket);

  // The last write up to `upTo` a read of `account`'s row must see (one on
  // that name, or on every row); 0 when none is left.
  uint64_t LastOnAccount(const std::string& account, uint64_t upTo) const;
  // The last write up to `upTo` on the row of `uid`; 0 when none is left.
  uint64_t LastOnUid(int64_t uid, uint64_t upTo) const;

 private:
  // The newest ticket in `tickets` no later than `upTo`; 0 when none.
  static uint64_t LastUpTo(const std::deque<uint64_t>& tickets, uint64_t upTo);
  template <typename Map, typename Key>
  static void DropOldest(Map& map, const Key& key, uint64_t ticket);

  struct Key {
    StatementScope::Kind kind;
    std::string account;
    int64_t uid;
  };

  mutable std::mutex mutex_;
  std::deque<std::pair<uint64_t, Key>> order_;  // every write, in ticket order
  std::unordered_map<std::string, std::deque<uint64_t>> byAccount_;
  std::unordered_map<int64_t, std::deque<uint64_t>> byUid_;
  std::deque<uint64_t> every_;
};

}  // namespace korvex
