// Online registry.
#include "session/auth_users.h"

#include "base/text.h"

namespace korvex {

namespace {

// The form a name is stored in: cut to the stored length, and cleaned as the
// world link cleans a logout's name before it reaches the database.
std::string StoredName(std::string_view account) { return SanitizeText(account.substr(0, TAuthUsers::kAccountLength)); }

}  // namespace

int TAuthUsers::Count(int32_t serverId) const {
  // A serverId of -1 returns the size of the table without scanning.
  if (serverId == -1) return static_cast<int>(users_.size());
  int n = 0;
  for (const TOnlineUser& u : users_) n += u.ServerId == serverId;
  return n;
}

int TAuthUsers::FindByUid(int32_t uid) const {
  // Uids of 0 or below are never indexed, so they are never found.
  if (uid <= 0) return -1;
  const auto it = byUid_.find(uid);
  return it == byUid_.end() ? -1 : static_cast<int>(it->second);
}

int TAuthUsers::FindByAccount(std::string_view account) const {
  if (account.empty()) return -1;
  // Of a name held twice, the lower index, whichever the table lists first.
  int found = -1;
  // The key is formed as Register and Index form it: cut, cleaned, then lower-cased, so any
  // spelling that cleans to the same name matches.
  const auto [from, to] = byName_.equal_range(ToLower(StoredName(account)));
  for (auto it = from; it != to; ++it) {
    if (found == -1 || it->second < static_cast<size_t>(found)) found = static_cast<int>(it->second);
  }
  return found;
}

int TAuthUsers::Find(int32_t uid, std::string_view account) const {
  int i = -1;
  // Lookup is by uid first. The name is used only when uid is 0 or unknown.
  if (uid != 0) i = FindByUid(uid);
  if (i == -1 && !account.empty()) i = FindByAccount(account);
  return i;
}

int32_t TAuthUsers::ServerOf(int32_t uid, std::string_view account) const {
  const int i = Find(uid, account);
  return i < 0 ? -1 : users_[static_cast<size_t>(i)].ServerId;
}

void TAuthUsers::Register(int32_t serverId, int32_t uid, std::string_view account) {
  // A negative serverId is ignored, as is an entry with neither a positive uid nor a name.
  if (serverId < 0 || (uid <= 0 && account.empty())) return;
  const int found = Find(uid, account);
  size_t i = 0;
  if (found == -1) {
    i = users_.size();
    users_.emplace_back();
  } else {
    i = static_cast<size_t>(found);
    // Unindex runs before the fields change, so no index key of the old uid or name is left
    // pointing at this entry.
    Unindex(i);
  }
  TOnlineUser& entry = users_[i];
  entry.ServerId = serverId;
  entry.Uid = uid;
  entry.Account = StoredName(account);
  Index(i);
}

bool TAuthUsers::Remove(int index) {
  if (index < 0 || static_cast<size_t>(index) >= users_.size()) return false;
  const auto i = static_cast<size_t>(index);
  const size_t last = users_.size() - 1;
  // Both the removed entry and the last entry are unindexed, and the last is re-indexed under its
  // new place. For example, with 5 entries, removing index 1 moves entry 4 to 1, and its uid then
  // maps to 1.
  Unindex(i);
  if (i != last) {
    Unindex(last);
    users_[i] = std::move(users_[last]);
    Index(i);
  }
  users_.pop_back();
  return true;
}

int TAuthUsers::RemoveServer(int32_t serverId) {
  if (serverId == -1) {
    // The count is taken before Clear empties the table.
    const int n = static_cast<int>(users_.size());
    Clear();
    return n;
  }
  // From the end: the entry that fills a removed place was looked at already.
  int removed = 0;
  for (size_t i = users_.size(); i-- > 0;) {
    if (users_[i].ServerId == serverId) {
      Remove(static_cast<int>(i));
      ++removed;
    }
  }
  return removed;
}

void TAuthUsers::Clear() {
  users_.clear();
  byUid_.clear();
  byName_.clear();
}

void TAuthUsers::Index(size_t i) {
  const TOnlineUser& entry = users_[i];
  // A uid maps to one index, and a later Index of the same uid overwrites it.
  if (entry.Uid > 0) byUid_[entry.Uid] = i;
  if (!entry.Account.empty()) byName_.emplace(ToLower(entry.Account), i);
}

void TAuthUsers::Unindex(size_t i) {
  const TOnlineUser& entry = users_[i];
  if (entry.Uid > 0) {
    const auto it = byUid_.find(entry.Uid);
    // The key is erased only if it points at this index, so another entry's key for the same uid
    // survives.
    if (it != byUid_.end() && it->second == i) byUid_.erase(it);
  }
  if (!entry.Account.empty()) {
    const auto [from, to] = byName_.equal_range(ToLower(entry.Account));
    for (auto it = from; it != to; ++it) {
      if (it->second == i) {
        // Only this index's pair is erased; a duplicate name held by another entry stays indexed.
        byName_.erase(it);
        break;
      }
    }
  }
}

}  // namespace korvex
