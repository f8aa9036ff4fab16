// Pending writes and the waits of reads.
#include "db/pending_writes.h"

#include <stdexcept>
#include <variant>

namespace korvex {

namespace {

// An out-of-range index or a value that is not text gives an empty string.
std::string TextValue(const DbParams& params, size_t index) {
  if (index < params.size()) {
    if (const auto* text = std::get_if<std::string>(&params[index])) return *text;
  }
  return {};
}

// An out-of-range index or a value that is not an integer gives 0.
int64_t IntegerValue(const DbParams& params, size_t index) {
  if (index < params.size()) {
    if (const auto* n = std::get_if<int64_t>(&params[index])) return *n;
  }
  return 0;
}

}  // namespace

void PendingWrites::Add(uint64_t ticket, uint64_t owner, Statement statement) {
  // owned_ counts the pending writes of each nonzero owner; owner 0 is never counted, so Owns(0)
  // is always false.
  if (owner != 0) ++owned_[owner];
  const StatementScope scope = ScopeOf(statement.id);
  Entry entry{ticket, owner, scope.kind, {}, 0, {}};
  if (scope.kind == StatementScope::Account) entry.account = TextValue(statement.params, scope.param);
  if (scope.kind == StatementScope::Uid) entry.uid = IntegerValue(statement.params, scope.param);
  entry.statement = std::move(statement);
  keys_.Add(ticket, entry.kind, entry.account, entry.uid);
  entries_.push_back(std::move(entry));
}

void PendingWrites::Done(uint64_t ticket) {
  // Outcomes come in ticket order, so the done write is always the oldest.
  if (entries_.empty() || entries_.front().ticket != ticket) throw std::logic_error("write outcome out of order");
  const uint64_t owner = entries_.front().owner;
  if (owner != 0) {
    const auto it = owned_.find(owner);
    // An owner's entry is erased at zero, so Owns needs only a lookup.
    if (--it->second == 0) owned_.erase(it);
  }
  entries_.pop_front();
  keys_.Done(ticket);
}

// Scans newest first for a write of kind Every or of the same kind and key. For example, with
// tickets 4 (account "a"), 5 (uid 7) and 6 (account "b"), account "a" gives 4, uid 7 gives 5, and
// uid 8 gives 0.
uint64_t PendingWrites::Before(StatementScope scope, const DbParams& params) const {
  if (scope.kind == StatementScope::None || entries_.empty()) return 0;
  if (scope.kind == StatementScope::Every) return entries_.back().ticket;
  const std::string account = scope.kind == StatementScope::Account ? TextValue(params, scope.param) : std::string();
  const int64_t uid = scope.kind == StatementScope::Uid ? IntegerValue(params, scope.param) : 0;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->kind == StatementScope::Every) return it->ticket;
    if (scope.kind == StatementScope::Account && it->kind == StatementScope::Account && it->account == account) {
      return it->ticket;
    }
    if (scope.kind == StatementScope::Uid && it->kind == StatementScope::Uid && it->uid == uid) return it->ticket;
  }
  return 0;
}

// Only Uid writes with this uid and a ticket no newer than upTo count; Every writes are not
// considered here.
uint64_t PendingWrites::BeforeUid(int64_t uid, uint64_t upTo) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->ticket <= upTo && it->kind == StatementScope::Uid && it->uid == uid) return it->ticket;
  }
  return 0;
}

bool PendingWrites::Owns(uint64_t owner) const { return owner != 0 && owned_.contains(owner); }

}  // namespace korvex
