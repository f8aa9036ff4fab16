// The main thread's list of writes handed to the writer and not yet done:
// which account rows each touches and which client connection's reply waits
// for it.
// Answers what a read must wait for so that the database sees one account's
// statements in the order the daemon issued them. Main thread only, except
// Keys(), which the workers ask.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

#include "db/catalogue.h"
#include "db/result_set.h"
#include "db/write_key_index.h"

namespace korvex {

class PendingWrites {
 public:
  // What a slow-statement report and the statement counts name.
  struct Statement {
    StatementId id;
    std::string sql;
    DbParams params;
    bool quiet;  // never reported slow (its row count is shown instead)
    std::function<void(int64_t count)> onDone = {};  // when it ran, with its row count
  };

  // `owner` is the client connection whose reply waits for the write, or 0.
  void Add(uint64_t ticket, uint64_t owner, Statement statement);
  // The write with this ticket is done: it is the oldest one left.
  void Done(uint64_t ticket);

  // The last pending write a read of `scope` with `params` must wait for; 0 when none.
  uint64_t Before(StatementScope scope, const DbParams& params) const;
  // The last pending write on the row of `uid` with a ticket up to `upTo`; 0 when none.
  uint64_t BeforeUid(int64_t uid, uint64_t upTo = UINT64_MAX) const;
  bool Owns(uint64_t owner) const;
  bool Empty() const { return entries_.empty(); }
  size_t Size() const { return entries_.size(); }

  uint64_t OldestTicket() const { return entries_.empty() ? 0 : entries_.front().ticket; }
  // The oldest pending write: the one the next outcome is for.
  const Statement& Oldest() const { return entries_.front().statement; }
  // Whose reply waits for the oldest pending write (0: nobody's).
  uint64_t OldestOwner() const { return entries_.empty() ? 0 : entries_.front().owner; }
  // The accounts and uids of the pending writes, for any thread.
  const WriteKeyIndex& Keys() const { return keys_; }

 private:
  struct Entry {
    uint64_t ticket;
    uint64_t owner;
    StatementScope::Kind kind;
    std::string account;  // kind Account
    int64_t uid;          // kind Uid
    Statement statement;
  };

  std::deque<Entry> entries_;                     // in ticket order
  std::unordered_map<uint64_t, size_t> owned_;  // pending writes per owner
  WriteKeyIndex keys_;
};

}  // namespace korvex
