// The README and docs/ stay true to the tree: every link leads to a file and a
// heading that exist, each page's contents list names its sections, and every
// default a settings table states is the one Korvex.ini.example ships.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "base/settings_reader.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = KORVEX_SOURCE_DIR;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<fs::path> Pages() {
  std::vector<fs::path> pages{kSource / "README.md"};
  for (const auto& entry : fs::directory_iterator(kSource / "docs")) {
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  }
  return pages;
}

// The lines outside fenced code blocks.
std::vector<std::string> ProseLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool code = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("```")) {
      code = !code;
      continue;
    }
    if (!code) lines.push_back(line);
  }
  return lines;
}

// The anchor a Markdown renderer gives a heading: lower case, blanks as
// hyphens, punctuation dropped.
std::string Anchor(const std::string& heading) {
  std::string anchor;
  for (const unsigned char c : heading) {
    if (c == ' ') {
      anchor += '-';
    } else if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80) {
      anchor += static_cast<char>(std::tolower(c));
    }
  }
  return anchor;
}

struct Heading {
  int level;
  std::string text;
};

std::vector<Heading> Headings(const std::string& text) {
  std::vector<Heading> headings;
  const std::regex heading("^(#+) (.*)$");
  std::smatch m;
  for (const std::string& line : ProseLines(text)) {
    if (std::regex_match(line, m, heading)) headings.push_back({static_cast<int>(m[1].length()), m[2].str()});
  }
  return headings;
}

TEST(Documentation, EveryLinkLeadsToAFileAndHeadingThatExist) {
  const std::regex link(R"(\]\(([^)\s]+)\))");
  int relativeLinks = 0;
  for (const fs::path& page : Pages()) {
    const std::string text = ReadText(page);
    for (const std::string& line : ProseLines(text)) {
      for (std::sregex_iterator it(line.begin(), line.end(), link), end; it != end; ++it) {
        const std::string target = (*it)[1].str();
        if (target.starts_with("http://") || target.starts_with("https://")) continue;
        ++relativeLinks;
        const size_t hash = target.find('#');
        const std::string file = target.substr(0, hash);
        const fs::path resolved = file.empty() ? page : page.parent_path() / file;
        const bool exists = fs::exists(resolved);
        EXPECT_TRUE(exists) << page.filename() << " links to " << target << ", which is missing";
        if (!exists || hash == std::string::npos) continue;
        std::set<std::string> anchors;
        for (const Heading& h : Headings(ReadText(resolved))) anchors.insert(Anchor(h.text));
        EXPECT_TRUE(anchors.contains(target.substr(hash + 1)))
            << page.filename() << " links to " << target << ": no such heading";
      }
    }
  }
  EXPECT_GT(relativeLinks, 100) << "the pages link into the tree and to each other";
}

// A page of docs/ opens with the list of its sections, so a reader sees the
// whole page on its first screen.
TEST(Documentation, EachPageListsItsSections) {
  for (const auto& entry : fs::directory_iterator(kSource / "docs")) {
    if (entry.path().extension() != ".md") continue;
    const std::string text = ReadText(entry.path());
    const std::string contents = text.substr(0, text.find("\n## "));
    const std::vector<Heading> headings = Headings(text);
    ASSERT_FALSE(headings.empty()) << entry.path();
    EXPECT_EQ(headings.front().level, 1) << entry.path() << " starts with its title";
    for (const Heading& h : headings) {
      if (h.level < 2 || h.level > 3) continue;
      EXPECT_NE(contents.find("](#" + Anchor(h.text) + ")"), std::string::npos)
          << entry.path().filename() << ": the contents lack \"" << h.text << "\"";
    }
  }
}

// Rows such as "| [db] `Workers` | `2` | ..." state a default; "empty" stands
// for an empty value.
TEST(Documentation, SettingsTablesStateTheShippedDefaults) {
  const IniFile example = IniFile::Parse(ReadText(kSource / "Korvex.ini.example"));
  const std::regex row(R"(^\| \[([A-Za-z]+)\] `([A-Za-z0-9_]+)` \| (?:`((?:[^`])*)`|(empty)) \|)");
  int rows = 0;
  for (const fs::path& page : Pages()) {
    for (const std::string& line : ProseLines(ReadText(page))) {
      std::smatch m;
      if (!std::regex_search(line, m, row)) continue;
      ++rows;
      const std::string section = m[1].str();
      const std::string key = m[2].str();
      const std::string stated = m[4].matched ? "" : std::regex_replace(m[3].str(), std::regex(R"(\\\|)"), "|");
      const std::optional<std::string> shipped = example.Get(section, key);
      ASSERT_TRUE(shipped.has_value()) << page.filename() << ": [" << section << "] " << key
                                       << " is not in Korvex.ini.example";
      EXPECT_EQ(stated, *shipped) << page.filename() << ": the default of [" << section << "] " << key;
    }
  }
  EXPECT_GE(rows, 15) << "the settings tables were found";
}

}  // namespace
}  // namespace korvex
