// The quoted-text and comment scanner the engines' placeholder passes share.
#include "db/sql_scan.h"

namespace korvex {

// `pos` is the opening quote. The result is just past the closing one, or the text's end when none
// follows. With `backslashes`, the character after a backslash is skipped unread.
size_t QuotedEnd(std::string_view sql, size_t pos, char quote, bool backslashes) {
  for (size_t i = pos + 1; i < sql.size(); ++i) {
    if (backslashes && sql[i] == '\\') {
      ++i;
    } else if (sql[i] == quote) {
      if (i + 1 < sql.size() && sql[i + 1] == quote) {
        ++i;
      } else {
        return i + 1;
      }
    }
  }
  return sql.size();
}

// Stops at the newline, not past it, so the caller still sees that character.
size_t LineCommentEnd(std::string_view sql, size_t pos) {
  const size_t end = sql.find('\n', pos);
  return end == std::string_view::npos ? sql.size() : end;
}

size_t BlockCommentEnd(std::string_view sql, size_t pos) {
  const size_t end = sql.find("*/", pos + 2);
  return end == std::string_view::npos ? sql.size() : end + 2;
}

}  // namespace korvex
