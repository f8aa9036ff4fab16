// Address lists of the world-server table: parsing, printing and the choice of
// the address a client is shown.
#include "world/server_addr.h"

#include <gtest/gtest.h>

#include <set>

#include "base/random.h"

namespace korvex {
namespace {

TEST(ServerAddr, DottedTextToAddress) {
  struct Case {
    const char* text;
    const char* printed;  // "0.0.0.0" = no address
  };
  const Case cases[] = {{"1.2.3.4", "1.2.3.4"},   {"256.257.2.300", "0.1.2.44"}, {"1.2.3", "0.0.0.0"},
                        {"1.2.3.4.5", "1.2.3.4"}, {"a.2.3.4", "0.2.3.4"},        {"0.0.0.0", "0.0.0.0"},
                        {"", "0.0.0.0"},          {"-1.0.0.1", "255.0.0.1"},     {"1. 2.3.4", "1.0.3.4"}};
  for (const Case& c : cases) EXPECT_EQ(AddrToText(AddrFromText(c.text)), c.printed) << c.text;
  EXPECT_EQ(AddrFromText("1.2.3.4"), 0x04030201u);  // first octet in the lowest byte
}

TEST(ServerAddr, ParsesAndPrintsInSelectionOrder) {
  struct Case {
    const char* column;
    const char* printed;
  };
  const Case cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"192.168.*:192.168.0.10; 1.2.3.4", "192.168.*:192.168.0.10; 1.2.3.4"},
      {"s2:10.0.0.1,10.0.0.2; 1.2.3.4", "s2:10.0.0.1,10.0.0.2; 1.2.3.4"},
      {"s3:1.1.1.1; 2.2.2.2", "s3:1.1.1.1; 2.2.2.2"},
      {"10.*:10.0.0.1", "10.*:10.0.0.1; 127.0.0.1"},
      // Lower-cased first, so an upper-case level letter is still a level.
      {"S2:1.2.3.4", "s2:1.2.3.4; 127.0.0.1"},
      // Each of these parts fails and is dropped.
      {"s0:1.2.3.4", "127.0.0.1"},
      {"x:1.2.3.4", "127.0.0.1"},
      {"1.2.3", "127.0.0.1"},
      {"a:b:c:1.2.3.4", "127.0.0.1"},
      {"1.2.3.4,0.0.0.0", "127.0.0.1"},
      {"", "127.0.0.1"},
      // Highest level first, masked before unmasked, then text order; one catch-all.
      {"5.5.5.5; s:4.4.4.4; 9.9.9.9; 10.*:3.3.3.3; s9:2.2.2.2", "s9:2.2.2.2; s:4.4.4.4; 10.*:3.3.3.3; 5.5.5.5"},
      {"s1s4s2:1.1.1.1", "s4:1.1.1.1; 127.0.0.1"},
      {" : s2 : 1.1.1.1 ", "s2:1.1.1.1; 127.0.0.1"},
      {"1.*:10.*, 11.*:1.1.1.1", "10.*,11.*:1.1.1.1; 127.0.0.1"},  // the later mask list wins
      {"1.*:s:10.*:1.1.1.1", "127.0.0.1"},                         // four elements
      {"s22:1.1.1.1", "127.0.0.1"},
      {";;1.2.3.4;;", "1.2.3.4"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatServerAddr(ParseServerAddr(c.column)), c.printed) << c.column;
}

struct Pick {
  const char* column;
  const char* client;
  int level;
  const char* address;
};

TEST(ServerAddr, SelectsTheFirstPartTheClientQualifiesFor) {
  const Pick picks[] = {
      {"192.168.*:192.168.0.10; 1.2.3.4", "192.168.4.5", 0, "192.168.0.10"},
      {"192.168.*:192.168.0.10; 1.2.3.4", "10.1.1.1", 9, "1.2.3.4"},
      {"s3:1.1.1.1; 2.2.2.2", "5.5.5.5", 3, "1.1.1.1"},
      {"s3:1.1.1.1; 2.2.2.2", "5.5.5.5", 9, "1.1.1.1"},
      {"s3:1.1.1.1; 2.2.2.2", "5.5.5.5", 2, "2.2.2.2"},
      {"10.*:10.0.0.1", "10.9.8.7", 0, "10.0.0.1"},
      {"10.*:10.0.0.1", "11.0.0.1", 0, "127.0.0.1"},
      {"1.1.1.1; 2.2.2.2", "5.5.5.5", 0, "1.1.1.1"},  // the second catch-all is never offered
      {"s2:10.*:3.3.3.3; 4.4.4.4", "10.0.0.1", 1, "4.4.4.4"},
      {"s2:10.*:3.3.3.3; 4.4.4.4", "10.0.0.1", 2, "3.3.3.3"},
  };
  SeededRandom random(7);
  for (const Pick& p : picks) {
    EXPECT_EQ(AddrToText(SelectServerAddr(ParseServerAddr(p.column), p.client, p.level, random)), p.address)
        << p.column << " for " << p.client << " level " << p.level;
  }
  EXPECT_EQ(SelectServerAddr(TServerAddr{}, "1.2.3.4", 9, random), 0u);
}

TEST(ServerAddr, ChoosesAmongAPartsAddressesAtRandom) {
  const TServerAddr list = ParseServerAddr("s2:10.0.0.1,10.0.0.2,10.0.0.3; 1.2.3.4");
  SeededRandom random(1);
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) seen.insert(AddrToText(SelectServerAddr(list, "8.8.8.8", 2, random)));
  EXPECT_EQ(seen, (std::set<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
}

}  // namespace
}  // namespace korvex
