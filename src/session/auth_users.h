// Online registry (TAuthUsers): which accounts world servers report as
// playing, and on which world. Filled only from world-server reports; the
// account check asks it whether a login is a double login. Main thread only.
// Indexed by uid and by folded name: a site has thousands in game, every
// login asks, and a world that connects reports all of its players at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvex {

struct TOnlineUser {
  int32_t ServerId = 0;  // Id of the registry entry of the reporting connection
  int32_t Uid = 0;       // 0 for accounts reported by name only
  std::string Account;   // as reported, cut to 20 characters and cleaned; empty when reported by uid
};

class TAuthUsers {
 public:
  static constexpr size_t kAccountLength = 20;

  // Entries with that ServerId; -1 counts all entries.
  int Count(int32_t serverId) const;
  int FindByUid(int32_t uid) const;
  // Names are compared without regard to case, after the same cut and
  // cleaning the stored names had, so every spelling a world server or a
  // client uses for one account finds the one entry.
  int FindByAccount(std::string_view account) const;
  int Find(int32_t uid, std::string_view account) const;
  // ServerId of the entry Find gives, or -1.
  int32_t ServerOf(int32_t uid, std::string_view account) const;

  void Register(int32_t serverId, int32_t uid, std::string_view account);
  // The last entry takes the removed one's place: indices and the order of
  // Users() hold only until the next removal.
  bool Remove(int index);
  bool RemoveByUid(int32_t uid) { return Remove(FindByUid(uid)); }
  bool RemoveByAccount(std::string_view account) { return Remove(FindByAccount(account)); }
  // Removes the entries of one world (-1: all); returns how many went.
  int RemoveServer(int32_t serverId);
  void Clear();

  const std::vector<TOnlineUser>& Users() const { return users_; }

 private:
  void Index(size_t i);
  void Unindex(size_t i);

  std::vector<TOnlineUser> users_;
  std::unordered_map<int32_t, size_t> byUid_;  // uids above 0; one entry each
  // Lower-cased names. A name held twice (a world reported an entry's uid
  // with another entry's name) keeps both: either removal leaves the other.
  std::unordered_multimap<std::string, size_t> byName_;
};

}  // namespace korvex
