// The access lists in memory.
#include "guard/access_lists.h"

#include <algorithm>
#include <cctype>

#include "base/mask.h"
#include "base/text.h"

namespace korvex {
namespace {

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool ListContains(const std::vector<std::string>& entries, std::string_view text) {
  return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return SameText(e, text); });
}

}  // namespace

bool AccessList::Contains(std::string_view text) const { return ListContains(entries_, text); }

void AccessList::Add(std::string_view entry) { entries_.push_back(ToLower(entry)); }

bool BlackIpList::Matches(std::string_view ip) const {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const std::string& e) { return MatchesMaskList(ip, e); });
}

bool BlackIpList::Contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return ListContains(entries_, text);
}

void BlackIpList::Add(std::string_view entry) {
  std::string lowered = ToLower(entry);
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(lowered));
}

void BlackIpList::Assign(std::vector<std::string> entries) {
  {
    std::lock_guard lock(mutex_);
    entries_.swap(entries);
  }
  // The old entries are freed here, outside the lock.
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
