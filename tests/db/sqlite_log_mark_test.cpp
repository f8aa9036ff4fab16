// When the log's index proves that some connection wrote log frames into the
// file between two readings, and when it proves nothing (a file changed then
// was rewritten outside SQLite).
#include "db/sqlite_log_mark.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

LogMark Mark(uint32_t salt1, uint32_t salt2, uint32_t maxFrame, uint32_t backfill) {
  return {true, salt1, salt2, maxFrame, backfill};
}

TEST(LogMark, CheckpointedBetweenTellsACheckpointFromNothing) {
  struct Case {
    const char* name;
    LogMark before, after;
    bool checkpointed;
  };
  const Case cases[] = {
      {"nothing moved", Mark(7, 9, 12, 0), Mark(7, 9, 15, 0), false},
      {"frames of the same generation written into the file", Mark(7, 9, 12, 0), Mark(7, 9, 15, 12), true},
      {"restarted: the old generation still had frames to write", Mark(7, 9, 12, 4), Mark(8, 3, 2, 0), true},
      {"restarted after our own complete checkpoint, nothing written since", Mark(7, 9, 12, 12), Mark(8, 3, 2, 0),
       false},
      {"restarted, and the new generation partly written", Mark(7, 9, 12, 12), Mark(8, 3, 5, 2), true},
      {"restarted twice: the generation between was written", Mark(7, 9, 12, 12), Mark(9, 1, 2, 0), true},
      {"restarted from an empty log: its frames came and went", Mark(7, 9, 0, 0), Mark(8, 3, 2, 0), true},
      {"salt-1 wrapping round counts one restart", Mark(0xFFFFFFFF, 9, 12, 12), Mark(0, 3, 2, 0), false},
      {"no index before", LogMark{}, Mark(7, 9, 15, 12), false},
      {"no index now", Mark(7, 9, 12, 0), LogMark{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckpointedBetween(c.before, c.after), c.checkpointed) << c.name;
}

}  // namespace
}  // namespace korvex
