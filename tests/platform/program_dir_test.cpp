// Where the programs find their files: one program directory for a source
// build, the system's folders once installed.
#include "platform/program_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/privileges.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

TEST(Layout, ProgramDirectoryHoldsEverythingAndIsAbsolute) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    const char* requested;
    std::string dir;
  };
  const Case cases[] = {
      {"/tmp", "/tmp/"}, {"/tmp/", "/tmp/"}, {"/tmp/./a/../", "/tmp/"}, {"some/where", cwd + "/some/where/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    const Layout layout = ResolveLayout(c.requested, "/usr/sbin/korvexd");  // --dir wins even when installed
    EXPECT_EQ(layout.programDir, c.dir);
    EXPECT_EQ(layout.configFile, c.dir + "Korvex.ini");
    EXPECT_EQ(layout.logDir, c.dir + "log/");
    EXPECT_EQ(layout.runtimeDir, c.dir);
    EXPECT_FALSE(layout.installed);
  }
}

TEST(Layout, WithoutDirTheExecutablesFolderDecides) {
  // /etc/korvex, /var/lib/korvex, /var/log/korvex and /run/korvex with the default prefix /usr.
  const Layout system = Layout::System();
  EXPECT_TRUE(system.configFile.ends_with("/korvex/Korvex.ini")) << system.configFile;
  for (const std::string& dir : {system.programDir, system.logDir, system.runtimeDir}) {
    EXPECT_TRUE(dir.starts_with("/") && dir.ends_with("/korvex/")) << dir;
  }
  EXPECT_NE(system.programDir, system.logDir);
  for (const char* installed : {"/usr/sbin/korvexd", "/usr/bin/korvexctl", "/usr/bin/../sbin/korvexd"}) {
    SCOPED_TRACE(installed);
    EXPECT_TRUE(ResolveLayout("", installed).installed);
    EXPECT_EQ(ResolveLayout("", installed).configFile, system.configFile);
  }
  // A build folder, or a copy somewhere else, keeps its files beside itself.
  for (const char* elsewhere : {"/home/op/korvex/build/korvexd", "/usr/local/bin/korvexctl", "/opt/korvex/korvexd"}) {
    SCOPED_TRACE(elsewhere);
    const Layout layout = ResolveLayout("", elsewhere);
    EXPECT_FALSE(layout.installed);
    EXPECT_EQ(layout.programDir, std::filesystem::path(elsewhere).parent_path().string() + "/");
  }
  // The running test program lives in the build tree.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
  EXPECT_EQ(ResolveLayout("").programDir, self);
}

// A database created by root in the daemon's folder must stay writable by the daemon.
TEST(Privileges, RootBecomesTheOwnerOfTheFolderAndNobodyElseChanges) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  test::TempDir dir;
  std::string error;
  // Root's own folder: nothing to change.
  EXPECT_TRUE(BecomeOwnerOf(dir.path(), error)) << error;
  EXPECT_EQ(::geteuid(), 0u);
  // In a child, so the test program keeps root: a folder of "nobody".
  ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string childError;
    const bool ok = BecomeOwnerOf(dir.path(), childError) && ::getuid() == 65534 && ::geteuid() == 65534 &&
                    ::getegid() == 65534 && ::setuid(0) != 0;  // and there is no way back
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace korvex
