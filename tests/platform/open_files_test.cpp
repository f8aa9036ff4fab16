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
  explicit SoftLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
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

  EXPECT_EQ(RaiseOpenFilesLimit(100).now, 300u) << "never lowered";

  if (limit.Hard() != RLIM_INFINITY) {
    const OpenFilesLimit capped = RaiseOpenFilesLimit(limit.Hard() + 1000);
    EXPECT_EQ(capped.now, limit.Hard());
    EXPECT_EQ(capped.hard, limit.Hard());
  }
}

}  // namespace
}  // namespace korvex
