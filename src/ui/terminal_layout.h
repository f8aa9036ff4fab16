// The terminal window's geometry and colours, apart from curses so they can be
// checked without a terminal: level colours mapped to the terminal's palette,
// the six status panels' widths, the split of log pane and debug pane.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/operator_view.h"

namespace korvex {

// The terminal colour for a pane colour: -1 (the terminal's own foreground)
// for black, which must stay readable on dark terminals too; the nearest
// entry of the xterm 256-colour cube when the terminal has 256 colours; else
// the nearest of the eight basic colours.
int TerminalColour(Rgb colour, int colours);

// Column widths of the six panels for a terminal `width` columns wide: the
// first five wide enough for their texts (scaled down on narrow terminals),
// the empty sixth takes what is left; the sum is the width.
std::array<int, kStatusPanelCount> StatusPanelWidths(int width);

struct Rect {
  int top = 0, left = 0, height = 0, width = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct PaneLayout {
  Rect log;
  Rect debug;  // zero-sized while the debug view is hidden
};

// The area between the menu bar and the status bar. A shown debug view takes
// the right half of a wide terminal, the lower half of a narrow one.
PaneLayout SplitPanes(int rows, int cols, bool debugVisible);

// Text cut or blank-padded to exactly `width` columns.
std::string Fit(std::string_view text, int width);

}  // namespace korvex
