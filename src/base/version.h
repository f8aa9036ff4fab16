// The version text and the caption text: built once at program load, shown in
// the window caption and sent in answer to a client's version query.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

// The four parts of the project version joined with ".", e.g. "1.0.0.1".
std::string VersionText();

// "Korvex", a short credit and the version text in parentheses.
std::string CaptionText();

// The window caption with the [Main] Title suffix: an empty title leaves the
// caption alone; otherwise its first 50 characters, trimmed of blanks, follow
// " - " (so a title of blanks alone still appends " - ").
std::string CaptionWithTitle(const std::string& caption, std::string_view title);

}  // namespace korvex
