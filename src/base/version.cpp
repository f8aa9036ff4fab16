// Version and caption texts.
#include "base/version.h"

#include <fmt/format.h>

#include "build_info.h"

namespace korvex {

std::string VersionText() {
  return fmt::format("{}.{}.{}.{}", build::kVersionMajor, build::kVersionMinor, build::kVersionPatch,
                     build::kVersionBuild);
}

std::string CaptionText() { return fmt::format("Korvex login daemon by the Korvex team ({})", VersionText()); }

std::string CaptionWithTitle(const std::string& caption, std::string_view title) {
  if (title.empty()) return caption;
  // Cutting before trimming means leading blanks count toward the 50, so the kept title can be
  // shorter than 50.
  title = title.substr(0, 50);
  const size_t first = title.find_first_not_of(' ');
  // The kept span runs from the first to the last non-blank; "  Main  " gives first 2, last 5,
  // length 4, so "Main".
  title = first == std::string_view::npos ? std::string_view()
                                          : title.substr(first, title.find_last_not_of(' ') - first + 1);
  return fmt::format("{} - {}", caption, title);
}

}  // namespace korvex
