// The manual pages keep up with the programs: every option either program
// prints in its help, and every command of `korvexctl ctl`, is described.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "net/control_protocol.h"
#include "support/child_process.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

std::string ManualPage(const std::string& name) {
  std::ifstream in(std::string(KORVEX_SOURCE_DIR) + "/packaging/man/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every "--option" of a help text.
std::set<std::string> Options(const std::string& help) {
  std::set<std::string> found;
  const std::regex option("--[a-z][a-z-]*");
  for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) found.insert(it->str());
  return found;
}

// roff writes a hyphen the reader may type as "\-".
std::string Roff(std::string text) { return std::regex_replace(text, std::regex("-"), "\\-"); }

std::string Help(const std::string& program, const std::vector<std::string>& args) {
  std::string out;
  EXPECT_EQ(test::RunProgram(program, args, 30s, &out), 0) << out;
  return out;
}

TEST(ManualPages, DescribeEveryOptionAndControlCommand) {
  const std::string korvexd = ManualPage("korvexd.8.in");
  const std::string korvexctl = ManualPage("korvexctl.1.in");
  ASSERT_FALSE(korvexd.empty());
  ASSERT_FALSE(korvexctl.empty());
  for (const std::string& option : Options(Help(KORVEXD_PATH, {"--help"}))) {
    EXPECT_NE(korvexd.find(Roff(option)), std::string::npos) << "korvexd.8 lacks " << option;
  }
  std::string ctlHelp = Help(KORVEXCTL_PATH, {"--help-all"}) + Help(KORVEXCTL_PATH, {"world", "add", "--help"});
  const std::set<std::string> options = Options(ctlHelp);
  EXPECT_TRUE(options.contains("--inner-ip")) << ctlHelp;
  for (const std::string& option : options) {
    EXPECT_NE(korvexctl.find(Roff(option)), std::string::npos) << "korvexctl.1 lacks " << option;
  }
  // The words of the control commands ("cheaters show|block|forgive" and the like).
  const std::string usage = ControlUsage().substr(ControlUsage().find(':') + 1);
  const std::regex word("[a-z][a-z-]*");
  for (std::sregex_iterator it(usage.begin(), usage.end(), word), end; it != end; ++it) {
    EXPECT_NE(korvexctl.find(Roff(it->str())), std::string::npos) << "korvexctl.1 lacks the ctl word " << it->str();
  }
}

}  // namespace
}  // namespace korvex
