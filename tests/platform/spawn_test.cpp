// Helper programs start from an argument vector, never through a shell.
#include "platform/spawn.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support/temp_dir.h"

namespace korvex {
namespace {

TEST(PagerCommandTest, PagerVariableIsSplitNotInterpreted) {
  using V = std::vector<std::string>;
  EXPECT_EQ(PagerCommand(nullptr, "/p/a b.txt"), (V{"less", "/p/a b.txt"}));
  EXPECT_EQ(PagerCommand("  ", "/f"), (V{"less", "/f"}));
  EXPECT_EQ(PagerCommand("less -R", "/f"), (V{"less", "-R", "/f"}));
  EXPECT_EQ(PagerCommand("more; rm -rf /", "/f"), (V{"more;", "rm", "-rf", "/", "/f"}));
}

TEST(SpawnTest, ArgumentsReachTheProgramUnchanged) {
  test::TempDir dir;
  // A file name with shell syntax in it stays one argument.
  const std::string target = dir.File("out $(echo no); `x`.txt");
  const pid_t pid = Spawn({"cp", "/proc/self/cmdline", target});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(dir.Exists("out $(echo no); `x`.txt"));

  const pid_t missing = Spawn({"korvex-no-such-program"});
  ASSERT_GT(missing, 0);
  ASSERT_EQ(::waitpid(missing, &status, 0), missing);
  EXPECT_EQ(WEXITSTATUS(status), 127);
}

}  // namespace
}  // namespace korvex
