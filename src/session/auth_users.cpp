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
  if (serverId == -1) return static_cast<int>(users_.size());
  int n = 0;
  for (const TOnlineUser& u : users_) n += u.ServerId == serverId;
  return n;
}

int TAuthUsers::FindByUid(int32_t uid) const {
  if (uid <= 0) return -1;
  for (size_t i = 0; i < users_.size(); ++i) {
    if (users_[i].Uid == uid) return static_cast<int>(i);
  }
  return -1;
}

int TAuthUsers::FindByAccount(std::string_view account) const {
  if (account.empty()) return -1;
  const std::string key = StoredName(account);
  for (size_t i = 0; i < users_.size(); ++i) {
    if (EqualsFolded(users_[i].Account, key)) return static_cast<int>(i);
  }
  return -1;
}

int TAuthUsers::Find(int32_t uid, std::string_view account) const {
  int i = -1;
  if (uid != 0) i = FindByUid(uid);
  if (i == -1 && !account.empty()) i = FindByAccount(account);
  return i;
}

int32_t TAuthUsers::ServerOf(int32_t uid, std::string_view account) const {
  const int i = Find(uid, account);
  return i < 0 ? -1 : users_[static_cast<size_t>(i)].ServerId;
}

void TAuthUsers::Register(int32_t serverId, int32_t uid, std::string_view account) {
  if (serverId < 0 || (uid <= 0 && account.empty())) return;
  const int i = Find(uid, account);
  TOnlineUser& entry = i == -1 ? users_.emplace_back() : users_[static_cast<size_t>(i)];
  entry.ServerId = serverId;
  entry.Uid = uid;
  entry.Account = StoredName(account);
}

bool TAuthUsers::Remove(int index) {
  if (index < 0 || static_cast<size_t>(index) >= users_.size()) return false;
  users_.erase(users_.begin() + index);
  return true;
}

int TAuthUsers::RemoveServer(int32_t serverId) {
  if (serverId == -1) {
    const int n = static_cast<int>(users_.size());
    Clear();
    return n;
  }
  int removed = 0;
  for (size_t i = users_.size(); i-- > 0;) {
    if (users_[i].ServerId == serverId) {
      users_.erase(users_.begin() + static_cast<std::ptrdiff_t>(i));
      ++removed;
    }
  }
  return removed;
}

}  // namespace korvex
