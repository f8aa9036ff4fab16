// Program directory resolution.
#include "platform/program_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace korvex {
namespace {

TEST(ProgramDirectory, AbsoluteWithTrailingSlash) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(ProgramDirectory("/tmp"), "/tmp/");
  EXPECT_EQ(ProgramDirectory("/tmp/"), "/tmp/");
  EXPECT_EQ(ProgramDirectory("some/where"), cwd + "/some/where/");
  // Without a request: the directory of the running executable.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
  EXPECT_EQ(ProgramDirectory(""), self);
}

}  // namespace
}  // namespace korvex
