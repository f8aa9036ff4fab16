// The debug view's packet dumps: 16 bytes to a line in hexadecimal, with an
// optional text column, under a header naming the packet and its length.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/operator_view.h"

namespace korvex {

// The dump text alone: per line up to 16 "XX " groups, a short last line padded
// to 48 characters, then (with `textColumn`) " | " and one character per byte;
// each line ends with CR LF. Empty data gives empty text.
std::string HexDump(const Bytes& data, bool textColumn);

class DebugView {
 public:
  DebugView(OperatorView& view, const Clock& clock) : view_(view), clock_(clock) {}

  // Appends the header ("<caption> [<n> b]", the local time when the caption
  // is empty), the dump and an empty line to the debug view, which shows it.
  // Returns the dump text. Callers dump only while DebugMode is on.
  std::string Print(const Bytes& data, std::string_view caption, bool textColumn);

 private:
  OperatorView& view_;
  const Clock& clock_;
};

}  // namespace korvex
