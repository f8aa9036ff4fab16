// The lists' lookups against the rule they index: an address is black when a
// mask of an entry matches it, a name is listed when an entry equals it
// without regard to case.
#include "guard/access_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/mask.h"

namespace korvex {
namespace {

bool MatchesAnEntry(const std::vector<std::string>& entries, const std::string& ip) {
  return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return MatchesMaskList(ip, e); });
}

// Plain addresses, wildcards, sets, several masks in one entry, blanks,
// capitals and a malformed mask, asked with addresses that hit and miss each.
TEST(BlackIpList, MatchesExactlyWhatSomeMaskOfSomeEntryMatches) {
  const std::vector<std::string> entries = {
      "10.0.0.1",     "192.168.*",        " 172.16.0.5 ,172.16.0.6",
      "203.0.113.?",  "198.51.100.[1-3]", "[broken",
      "AbC::1",       "100.64.0.1,",      ",",
      "fe80::*%eth0", "10.9.9.9\t",       "1.2.3.4*",
  };
  const std::vector<std::string> asked = {
      "10.0.0.1",    "10.0.0.10",    "192.168.7.7",  "192.169.0.1",  "172.16.0.5", "172.16.0.6", "172.16.0.7",
      "203.0.113.9", "203.0.113.99", "198.51.100.2", "198.51.100.4", "[broken",    "abc::1",     "ABC::1",
      "100.64.0.1",  "fe80::1%eth0", "10.9.9.9",     "1.2.3.45",     "1.2.3.4",    "0.0.0.0",    "",
  };
  BlackIpList assigned;
  assigned.Assign(entries);
  BlackIpList added;
  for (const std::string& e : entries) added.Add(e);
  for (const std::string& ip : asked) {
    SCOPED_TRACE(ip);
    EXPECT_EQ(assigned.Matches(ip), MatchesAnEntry(entries, ip));
    EXPECT_EQ(added.Matches(ip), MatchesAnEntry(entries, ip));
  }
  EXPECT_TRUE(assigned.Matches("172.16.0.6")) << "the second mask of an entry";
  EXPECT_FALSE(assigned.Matches("[broken")) << "a malformed mask matches nothing, not even itself";

  assigned.Assign({"192.168.*"});
  EXPECT_FALSE(assigned.Matches("10.0.0.1")) << "a reload drops what the old list held";
  EXPECT_TRUE(assigned.Contains("192.168.*"));
  EXPECT_FALSE(assigned.Contains("10.0.0.1"));
  assigned.Clear();
  EXPECT_FALSE(assigned.Matches("192.168.0.1"));
}

TEST(AccessList, ContainsAWholeEntryInAnyCaseAndForgetsItOnReload) {
  AccessList list;
  list.Assign({"alice", "Bob"});
  list.Add("CAROL");
  for (const char* name : {"alice", "ALICE", "bob", "carol", "Carol"}) EXPECT_TRUE(list.Contains(name)) << name;
  for (const char* name : {"alic", "alice ", "dave", ""}) EXPECT_FALSE(list.Contains(name)) << name;
  EXPECT_EQ(list.Entries().back(), "carol");
  list.Assign({"dave"});
  EXPECT_FALSE(list.Contains("alice"));
  EXPECT_TRUE(list.Contains("DAVE"));
  list.Clear();
  EXPECT_FALSE(list.Contains("dave"));
  EXPECT_EQ(list.Size(), 0u);
}

}  // namespace
}  // namespace korvex
