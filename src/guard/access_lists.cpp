// The access lists in memory.
#include "guard/access_lists.h"

#include <algorithm>

#include "base/mask.h"
#include "base/text.h"

namespace korvex {

// Each list keeps its entries twice: in order for listing, and lower-cased in a hash set for
// lookups. Contains therefore costs one hash of the lowered text. AccessList has no lock.
// BlackIpList takes its mutex in each method. It also splits every entry into plain masks, looked
// up by hash, and wildcard masks, tried one after another.
void AccessList::Add(std::string_view entry) {
  std::string lowered = ToLower(entry);
  lowered_.insert(lowered);
  entries_.push_back(std::move(lowered));
}

void AccessList::Assign(std::vector<std::string> entries) {
  entries_ = std::move(entries);
  lowered_.clear();
  for (const std::string& entry : entries_) lowered_.insert(ToLower(entry));
}

bool AccessList::Contains(std::string_view text) const { return lowered_.contains(ToLower(text)); }

void BlackIpList::Masks::Add(std::string_view entry) {
  AnyMaskOf(entry, [this](std::string_view mask) {
    if (IsPlainMask(mask)) {
      plain.insert(ToLower(mask));
    } else {
      wild.emplace_back(mask);
    }
    return false;
  });
}

// The lowered address is looked up in the plain set first. The wildcard masks are tried in order
// only when that lookup misses.
bool BlackIpList::Matches(std::string_view ip) const {
  const std::string lowered = ToLower(ip);
  std::lock_guard lock(mutex_);
  return masks_.plain.contains(lowered) ||
         std::any_of(masks_.wild.begin(), masks_.wild.end(), [&](const std::string& m) { return MatchesMask(ip, m); });
}

bool BlackIpList::Contains(std::string_view text) const {
  const std::string lowered = ToLower(text);
  std::lock_guard lock(mutex_);
  return lowered_.contains(lowered);
}

void BlackIpList::Add(std::string_view entry) {
  std::string lowered = ToLower(entry);
  std::lock_guard lock(mutex_);
  lowered_.insert(lowered);
  masks_.Add(lowered);
  entries_.push_back(std::move(lowered));
}

void BlackIpList::Assign(std::vector<std::string> entries) {
  // Built aside, swapped in under the lock; the old ones are freed outside it.
  std::unordered_set<std::string> lowered;
  Masks masks;
  // This is built with no lock held, so the listener keeps matching the old masks until the swap.
  for (const std::string& entry : entries) {
    lowered.insert(ToLower(entry));
    masks.Add(entry);
  }
  {
    std::lock_guard lock(mutex_);
    entries_.swap(entries);
    lowered_.swap(lowered);
    std::swap(masks_, masks);
  }
}

size_t BlackIpList::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::vector<std::string> BlackIpList::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace korvex
