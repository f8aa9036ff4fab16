// Line store of the terminal window's debug pane.
#include "ui/debug_lines.h"

namespace korvex {

void DebugLines::Append(std::string_view text) {
  if (lines_.empty()) lines_.emplace_back();
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines_.emplace_back();
    } else {
      lines_.back() += c;
      ++bytes_;
    }
  }
  // The line being written stays, however long it is.
  while (lines_.size() > 1 && bytes_ > retainBytes_) {
    bytes_ -= lines_.front().size();
    lines_.pop_front();
  }
}

}  // namespace korvex
