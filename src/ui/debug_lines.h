// The debug pane's lines as the terminal window keeps them: the dumps' text
// cut at line breaks with carriage returns dropped, and the oldest lines let go
// once more than the view's retained bytes are held. Main thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace korvex {

class DebugLines {
 public:
  explicit DebugLines(size_t retainBytes) : retainBytes_(retainBytes) {}

  void Append(std::string_view text);

  const std::deque<std::string>& Lines() const { return lines_; }
  size_t Bytes() const { return bytes_; }

 private:
  size_t retainBytes_;
  std::deque<std::string> lines_;
  size_t bytes_ = 0;
};

}  // namespace korvex
