// Version text, caption text and the title suffix.
#include "base/version.h"

#include <gtest/gtest.h>

#include <regex>

namespace korvex {
namespace {

TEST(Version, FourPartsAndTheCaptionCarriesThem) {
  EXPECT_TRUE(std::regex_match(VersionText(), std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << VersionText();
  EXPECT_TRUE(CaptionText().starts_with("Korvex "));
  EXPECT_TRUE(CaptionText().ends_with(" (" + VersionText() + ")"));
}

TEST(Version, TitleSuffix) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "C"},
      {"Mir", "C - Mir"},
      {"   ", "C - "},  // blanks alone still append " - "
      {"  two words  ", "C - two words"},
      {std::string(60, 'x'), "C - " + std::string(50, 'x')},
      {std::string(49, ' ') + "ab", "C - a"},  // cut before the trim
  };
  for (const auto& [title, caption] : cases) EXPECT_EQ(CaptionWithTitle("C", title), caption) << title;
}

}  // namespace
}  // namespace korvex
