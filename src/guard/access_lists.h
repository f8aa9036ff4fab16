// The six access lists: Black IPs (shared with the listener thread), Black
// hKeys, White IDs, Test IDs and the two hot lists the guard policy fills.
// Entries are lower-case; lookups compare whole entries without regard to case.
// Lists imported from elsewhere run to tens of thousands of entries, and every
// connection and login asks: each list keeps its entries in a hash set beside
// their order.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "net/address_blacklist.h"

namespace korvex {

// A list used by the main thread alone.
class AccessList {
 public:
  bool Contains(std::string_view text) const;
  void Add(std::string_view entry);
  void Assign(std::vector<std::string> entries);
  void Clear() { Assign({}); }
  size_t Size() const { return entries_.size(); }
  const std::vector<std::string>& Entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  std::unordered_set<std::string> lowered_;  // every entry, lower-cased
};

// Black IPs: each entry is a mask list. The main thread replaces or extends it
// while the listener thread matches addresses; every access holds the lock, and
// a reload is built aside and swapped in, so a match never sees a half-loaded list.
class BlackIpList final : public AddressBlacklist {
 public:
  // True when the address matches any mask of any entry. A malformed mask matches nothing.
  bool Matches(std::string_view ip) const override;
  bool Contains(std::string_view text) const;
  void Add(std::string_view entry);
  void Assign(std::vector<std::string> entries);
  void Clear() { Assign({}); }
  size_t Size() const;
  std::vector<std::string> Entries() const;

 private:
  // The entries as Matches asks them: each mask of each entry, a plain
  // address by its lower-cased text, a mask with a wildcard as it is.
  struct Masks {
    std::unordered_set<std::string> plain;
    std::vector<std::string> wild;
    void Add(std::string_view entry);
  };

  mutable std::mutex mutex_;
  std::vector<std::string> entries_;         // guarded by mutex_
  std::unordered_set<std::string> lowered_;  // guarded by mutex_: every entry, lower-cased
  Masks masks_;                              // guarded by mutex_
};

struct AccessLists {
  BlackIpList BlackIps;
  AccessList BlackHKeys;
  AccessList WhiteIds;
  AccessList TestIds;
  AccessList HotHKeys;
  AccessList HotIds;
};

}  // namespace korvex
