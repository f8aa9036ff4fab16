// The open-files limit raised for the connection tables: as far as wanted,
// never past the hard limit, never lowered.
#include "platform/open_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace korvex {
namespace {

// Lowers the soft limit for the test (no privilege needed) and puts it back.
class SoftLimit {
 public:
  // Saves the current limits, then lowers only the soft limit, which needs no privilege. ok
  // records whether setrlimit succeeded, and the test asserts it before relying on the value.
  explicit SoftLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  // Restores the saved limits, so neither the lowering nor the raises made by the test outlast it.
  ~SoftLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  rlim_t Hard() const { return saved_.rlim_max; }
  bool ok = false;

 private:
  rlimit saved_{};
};

TEST(OpenFiles, RaisedAsFarAsWantedAndTheHardLimitAllow) {
  SoftLimit limit(256);
  ASSERT_TRUE(limit.ok);
  const OpenFilesLimit raised = RaiseOpenFilesLimit(300);
  EXPECT_EQ(raised.before, 256u);
  EXPECT_EQ(raised.now, 300u);
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(now.rlim_cur, 300u);

  // Asking for 100 while the soft limit is already 300 leaves it at 300.
  EXPECT_EQ(RaiseOpenFilesLimit(100).now, 300u) << "never lowered";

  // An unlimited hard limit gives no cap to test.
  if (limit.Hard() != RLIM_INFINITY) {
    const OpenFilesLimit capped = RaiseOpenFilesLimit(limit.Hard() + 1000);
    EXPECT_EQ(capped.now, limit.Hard());
    EXPECT_EQ(capped.hard, limit.Hard());
  }
}

TEST(OpenFiles, WhatTheLimitLeavesIsSharedBetweenTheTables) {
  struct Case {
    const char* name;
    uint64_t limit, own;
    int maxClients, maxWorlds;
    ConnectionRoom want;
  };
  // Clients, worlds and the process's own files must fit in the limit: 100 + 4096 + 32 = 4228 fits
  // exactly, and 4227 costs one client. When room is short, worlds keep at most a quarter of what
  // is left. With 64 − 40 = 24 left, worlds get 6 and clients 18. With 900 left, the quarter is
  // 225, but 4 worlds are enough, so clients get 896. At two or fewer left, each table still gets
  // one entry.
  const Case cases[] = {
      {"room for both as asked", 5000, 100, 4096, 32, {4096, 32, false}},
      {"exactly enough", 4228, 100, 4096, 32, {4096, 32, false}},
      {"one short: capped", 4227, 100, 4096, 32, {4095, 32, true}},
      {"a low limit: worlds keep a quarter", 64, 40, 65536, 32, {18, 6, true}},
      {"worlds need less than their quarter", 1000, 100, 65536, 4, {896, 4, true}},
      {"nothing left: one entry each still", 64, 80, 4096, 32, {1, 1, true}},
      {"two left", 42, 40, 4096, 32, {1, 1, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConnectionRoom got = ShareOpenFiles(c.limit, c.own, c.maxClients, c.maxWorlds);
    EXPECT_EQ(got.clients, c.want.clients);
    EXPECT_EQ(got.worlds, c.want.worlds);
    EXPECT_EQ(got.capped, c.want.capped);
  }
}

}  // namespace
}  // namespace korvex
