// Geometry and palette of the terminal window.
#include "ui/terminal_layout.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace korvex {
namespace {

// Columns that hold "Uptime: 99 d 23 h 59 m " and "Served: 1234567890" with a
// divider; the window's 130 and 90 pixel panels in character cells.
constexpr std::array<int, kStatusPanelCount - 1> kPanelColumns{24, 16, 16, 16, 16};
constexpr int kWideTerminal = 120;

int Distance(Rgb a, int r, int g, int b) {
  const int dr = a.r - r, dg = a.g - g, db = a.b - b;
  return dr * dr + dg * dg + db * db;
}

int CubeLevel(int value) {
  constexpr int kLevels[] = {0, 95, 135, 175, 215, 255};
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    if (std::abs(kLevels[i] - value) < std::abs(kLevels[best] - value)) best = i;
  }
  return best;
}

}  // namespace

int TerminalColour(Rgb colour, int colours) {
  if (colour == kBlack) return -1;
  if (colours >= 256) return 16 + 36 * CubeLevel(colour.r) + 6 * CubeLevel(colour.g) + CubeLevel(colour.b);
  // The eight basic colours as terminals commonly draw them (not bold).
  constexpr int kBasic[8][3] = {{0, 0, 0},   {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                {0, 0, 128}, {128, 0, 128}, {0, 128, 128}, {192, 192, 192}};
  int best = 1, bestDistance = std::numeric_limits<int>::max();
  for (int i = 1; i < 8; ++i) {  // never black: the text would vanish
    const int d = Distance(colour, kBasic[i][0], kBasic[i][1], kBasic[i][2]);
    if (d < bestDistance) best = i, bestDistance = d;
  }
  return best;
}

std::array<int, kStatusPanelCount> StatusPanelWidths(int width) {
  width = std::max(0, width);
  std::array<int, kStatusPanelCount> widths{};
  int fixed = 0;
  for (size_t i = 0; i + 1 < kStatusPanelCount; ++i) fixed += kPanelColumns[i];
  int used = 0;
  for (size_t i = 0; i + 1 < kStatusPanelCount; ++i) {
    // Wide enough: each panel fits its longest usual text; narrower: in proportion.
    widths[i] = width >= fixed ? kPanelColumns[i] : width * kPanelColumns[i] / fixed;
    used += widths[i];
  }
  widths.back() = width - used;
  return widths;
}

PaneLayout SplitPanes(int rows, int cols, bool debugVisible) {
  // Caption and menu bar above, status bar below.
  const Rect area{2, 0, std::max(0, rows - 3), std::max(0, cols)};
  if (!debugVisible) return {area, {}};
  if (cols >= kWideTerminal) {
    const int logWidth = cols / 2;
    return {{area.top, 0, area.height, logWidth - 1}, {area.top, logWidth, area.height, cols - logWidth}};
  }
  const int logHeight = area.height / 2;
  return {{area.top, 0, logHeight, cols}, {area.top + logHeight + 1, 0, area.height - logHeight - 1, cols}};
}

std::string Fit(std::string_view text, int width) {
  if (width <= 0) return {};
  std::string out(text.substr(0, static_cast<size_t>(width)));
  out.resize(static_cast<size_t>(width), ' ');
  return out;
}

}  // namespace korvex
