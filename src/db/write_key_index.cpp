// The account names and uids of the queued writes.
#include "db/write_key_index.h"

#include <algorithm>

namespace korvex {

// Records, for each write still awaiting its outcome, the account name or uid it touches, so that
// a read can find the newest pending write it must wait for. Add appends to the ticket-ordered
// list and to the deque of its key. Done pops from the front of both as outcomes come back in
// ticket order, so each deque stays sorted and LastUpTo can scan from the back. One mutex guards
// all four containers.
void WriteKeyIndex::Add(uint64_t ticket, StatementScope::Kind kind, const std::string& account, int64_t uid) {
  std::lock_guard lock(mutex_);
  order_.push_back({ticket, Key{kind, kind == StatementScope::Account ? account : std::string(), uid}});
  if (kind == StatementScope::Account) byAccount_[account].push_back(ticket);
  if (kind == StatementScope::Uid) byUid_[uid].push_back(ticket);
  if (kind == StatementScope::Every) every_.push_back(ticket);
}

template <typename Map, typename K>
void WriteKeyIndex::DropOldest(Map& map, const K& key, uint64_t ticket) {
  const auto it = map.find(key);
  if (it == map.end()) return;
  // A pop happens only when this ticket is at the front. A key whose deque empties is erased, so
  // the maps hold only pending keys.
  if (!it->second.empty() && it->second.front() == ticket) it->second.pop_front();
  if (it->second.empty()) map.erase(it);
}

void WriteKeyIndex::Done(uint64_t ticket) {
  std::lock_guard lock(mutex_);
  // Every write older than this one was reported before it.
  while (!order_.empty() && order_.front().first <= ticket) {
    const auto& [done, key] = order_.front();
    if (key.kind == StatementScope::Account) DropOldest(byAccount_, key.account, done);
    if (key.kind == StatementScope::Uid) DropOldest(byUid_, key.uid, done);
    if (key.kind == StatementScope::Every && !every_.empty() && every_.front() == done) every_.pop_front();
    order_.pop_front();
  }
}

uint64_t WriteKeyIndex::LastUpTo(const std::deque<uint64_t>& tickets, uint64_t upTo) {
  for (auto it = tickets.rbegin(); it != tickets.rend(); ++it) {
    if (*it <= upTo) return *it;
  }
  return 0;
}

uint64_t WriteKeyIndex::LastOnAccount(const std::string& account, uint64_t upTo) const {
  std::lock_guard lock(mutex_);
  // A write on every row counts for any account, so the newer of the two wins. For example, with
  // every_ holding 5, the account holding 3 and 9, and upTo 7, the result is 5.
  uint64_t last = LastUpTo(every_, upTo);
  if (const auto it = byAccount_.find(account); it != byAccount_.end()) last = std::max(last, LastUpTo(it->second, upTo));
  return last;
}

uint64_t WriteKeyIndex::LastOnUid(int64_t uid, uint64_t upTo) const {
  std::lock_guard lock(mutex_);
  const auto it = byUid_.find(uid);
  return it == byUid_.end() ? 0 : LastUpTo(it->second, upTo);
}

}  // namespace korvex
