// The Black IPs list as the listener thread sees it. It is the one structure
// the main thread changes while the listener reads it, so implementations hold
// their lock for each whole match (and for each whole change).
#pragma once

#include <string_view>

namespace korvex {

class AddressBlacklist {
 public:
  virtual ~AddressBlacklist() = default;
  // True when any entry's mask list matches the dotted address. Thread-safe.
  virtual bool Matches(std::string_view ip) const = 0;
};

// For a daemon that has no list loaded yet.
class EmptyAddressBlacklist final : public AddressBlacklist {
 public:
  bool Matches(std::string_view) const override { return false; }
};

}  // namespace korvex
