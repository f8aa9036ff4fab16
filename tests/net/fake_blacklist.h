// A Black IPs list for tests: one mask list per entry, matched in order.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/mask.h"
#include "net/address_blacklist.h"

namespace korvex::test {

class FakeBlacklist final : public AddressBlacklist {
 public:
  void Add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  bool Matches(std::string_view ip) const override {
    std::lock_guard lock(mutex_);
    for (const std::string& entry : entries_) {
      if (MatchesMaskList(ip, entry)) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

}  // namespace korvex::test
