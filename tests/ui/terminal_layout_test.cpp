// The terminal window's palette and geometry.
#include "ui/terminal_layout.h"

#include <gtest/gtest.h>

#include <numeric>

namespace korvex {
namespace {

// Each case gives a level colour's expected index on a 256-colour and on an 8-colour terminal,
// where -1 leaves the text in the terminal's own foreground.
TEST(TerminalColourTest, LevelColoursOnEachKindOfTerminal) {
  struct Case {
    Rgb colour;
    int on256, on8;
  };
  const Case cases[] = {
      {kBlack, -1, -1},                                                      // the terminal's own foreground
      {kRed, 196, 1},    {kBlue, 21, 4}, {kGreen, 28, 2}, {kPurple, 90, 5},  // 256 colours: purple itself; else magenta
      {kOrange, 208, 3},                                                     // 256 colours: orange itself; else yellow
  };
  for (const Case& c : cases) {
    // The channels are cast to int so the trace shows numbers, not the characters a uint8_t would
    // print as.
    SCOPED_TRACE(testing::Message() << int(c.colour.r) << "," << int(c.colour.g) << "," << int(c.colour.b));
    EXPECT_EQ(TerminalColour(c.colour, 256), c.on256);
    EXPECT_EQ(TerminalColour(c.colour, 8), c.on8);
  }
  EXPECT_NE(TerminalColour({10, 10, 10}, 8), 0);  // near-black text never becomes black
}

// For every width, zero included, the panels must add up to exactly that width and none may go
// negative.
TEST(StatusPanelWidthsTest, PanelsFitTheirTextsAndFillTheLine) {
  for (int width : {0, 20, 79, 80, 81, 200}) {
    const auto widths = StatusPanelWidths(width);
    EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), width) << width;
    for (int w : widths) EXPECT_GE(w, 0);
  }
  const auto wide = StatusPanelWidths(100);
  EXPECT_GT(wide[0], static_cast<int>(std::string("Uptime: 10 d 23 h 59 m ").size()));
  EXPECT_EQ(wide[5], 12);
}

// With 24 rows the panes get 21 rows from row 2; 160 columns split 79, one gap column, 80; on 80
// columns the 21 rows split 10, one gap row, 10.
TEST(SplitPanesTest, DebugViewBesideOnWideAndBelowOnNarrowTerminals) {
  EXPECT_EQ(SplitPanes(24, 80, false).log, (Rect{2, 0, 21, 80}));
  EXPECT_EQ(SplitPanes(24, 80, false).debug.width, 0);
  const PaneLayout wide = SplitPanes(40, 160, true);
  EXPECT_EQ(wide.log, (Rect{2, 0, 37, 79}));
  EXPECT_EQ(wide.debug, (Rect{2, 80, 37, 80}));
  const PaneLayout narrow = SplitPanes(24, 80, true);
  EXPECT_EQ(narrow.log, (Rect{2, 0, 10, 80}));
  EXPECT_EQ(narrow.debug, (Rect{13, 0, 10, 80}));
  EXPECT_EQ(SplitPanes(2, 10, true).log.height, 0);
}

// Longer text is cut to the width, shorter is padded with spaces, and a zero or negative width
// gives an empty string.
TEST(FitTest, CutsAndPads) {
  EXPECT_EQ(Fit("Served: 12", 6), "Served");
  EXPECT_EQ(Fit("ab", 4), "ab  ");
  EXPECT_EQ(Fit("ab", 0), "");
  EXPECT_EQ(Fit("ab", -3), "");
}

}  // namespace
}  // namespace korvex
