// Walking a statement text as its server reads it: where a quoted stretch or
// a comment that starts at a position ends, so that a '?' inside one is told
// from a placeholder.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvex {

// The end of a quoted stretch that starts at `pos` with `quote`: a doubled
// quote stays inside it, and where `backslashes` so does a backslash-escaped one.
size_t QuotedEnd(std::string_view sql, size_t pos, char quote, bool backslashes);
// The end of a comment that starts at `pos`: the line's end for a line comment, past "*/" for a block.
size_t LineCommentEnd(std::string_view sql, size_t pos);
size_t BlockCommentEnd(std::string_view sql, size_t pos);

}  // namespace korvex
