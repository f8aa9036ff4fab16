// The listener thread matches addresses while the main thread reloads Black IPs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "guard/list_files.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

TEST(BlackIps, ReloadWhileAnotherThreadMatches) {
  test::TempDir dir;
  test::FakeClock clock;
  OperatorView view;
  EventLog log(clock, view);
  BlackIpList list;
  // Both versions of the file bar 10.0.0.1; they differ in what else they bar.
  const std::string a = "10.0.0.1\r\n192.168.*\r\n";
  const std::string b = "[broken\r\n10.0.0.*\r\n";
  dir.Write(kBlackIpsFile, a);
  LoadListFile(dir.File(kBlackIpsFile), list, log, true);

  std::atomic<bool> stop{false};
  std::atomic<int> misses{0};
  std::atomic<int> matches{0};
  std::thread listener([&] {
    while (!stop.load()) {
      if (!list.Matches("10.0.0.1")) misses.fetch_add(1);
      list.Matches("192.168.0.1");
      matches.fetch_add(1);
    }
  });
  for (int i = 0; i < 100; ++i) {
    dir.Write(kBlackIpsFile, i % 2 ? a : b);
    LoadListFile(dir.File(kBlackIpsFile), list, log, true);
    if (i % 50 == 0) list.Add("172.16.0.1");
  }
  // Make sure the listener ran at least once during the reloads.
  while (matches.load() == 0) std::this_thread::yield();
  stop = true;
  listener.join();
  EXPECT_EQ(misses.load(), 0);  // a reload never exposes a half-built list
  EXPECT_TRUE(list.Matches("10.0.0.1"));
}

}  // namespace
}  // namespace korvex
