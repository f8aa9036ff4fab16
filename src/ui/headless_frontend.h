// The headless front end: every log pane line goes to stdout as
// "[hh:mm:ss] message", coloured by level when stdout is a terminal. Lines
// go through the stream's buffer and out when the view says to flush.
#pragma once

#include <cstdio>
#include <string>

#include "base/operator_view.h"

namespace korvex {

class HeadlessFrontend final : public OperatorViewObserver {
 public:
  // `colour`: emit ANSI colours (stdout is a terminal).
  HeadlessFrontend(std::FILE* out, bool colour) : out_(out), colour_(colour) {}

  void OnPaneLine(const PaneLine& line) override;
  void OnDebugText(const std::string& text) override;
  void OnFlush() override;

  // The line as written, without the final line feed.
  std::string Render(const PaneLine& line) const;
  // ANSI escape that selects the colour; empty for black (the terminal's own colour).
  static std::string ColourCode(Rgb colour);

 private:
  std::FILE* out_;
  bool colour_;
};

}  // namespace korvex
