// The manual pages keep up with the programs: every option either program
// prints in its help, every subcommand of korvexctl and command of
// `korvexctl ctl`, and every exit status korvexctl gives, is described.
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

// "init-db", "account add", ...: the subcommands the help lists, nested ones
// after their parent's name.
std::vector<std::string> Subcommands(const std::string& help) {
  std::vector<std::string> found;
  std::istringstream in(help.substr(help.find("\nSubcommands:\n")));
  const std::regex top("[a-z][a-z-]*"), nested("    ([a-z][a-z-]*)  .*");
  std::string parent;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, top)) {
      found.push_back(parent = line);
    } else if (std::regex_match(line, m, nested)) {
      found.push_back(parent + " " + m[1].str());
    }
  }
  return found;
}

TEST(ManualPages, DescribeEverySubcommandAndExitStatusOfKorvexctl) {
  const std::string page = ManualPage("korvexctl.1.in");
  const std::vector<std::string> subcommands = Subcommands(Help(KORVEXCTL_PATH, {"--help-all"}));
  EXPECT_GE(subcommands.size(), 14u) << "the help lists them";
  for (const std::string& subcommand : subcommands) {
    EXPECT_NE(page.find(Roff(subcommand)), std::string::npos) << "korvexctl.1 lacks " << subcommand;
  }
  const std::string exitStatus = page.substr(page.find(".SH \"EXIT STATUS\""));
  // Without a subcommand the command-line parser gives its own status.
  std::string out;
  const int bare = test::RunProgram(KORVEXCTL_PATH, {}, 30s, &out);
  EXPECT_NE(bare, 0) << out;
  EXPECT_NE(exitStatus.find(std::to_string(bare)), std::string::npos) << "korvexctl.1 lacks exit status " << bare;
  // ".I a ," renders "a ,"; ".IR a ," keeps the comma at its word.
  for (const char* name : {"korvexctl.1.in", "korvexd.8.in"}) {
    const std::string text = ManualPage(name);
    std::smatch m;
    EXPECT_FALSE(std::regex_search(text, m, std::regex(R"((^|\n)\.[IB] [^\n]* ,\n)"))) << name << ": " << m.str();
  }
}

}  // namespace
}  // namespace korvex
