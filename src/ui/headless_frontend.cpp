// Headless front end: the log pane as coloured stdout lines.
#include "ui/headless_frontend.h"

#include <fmt/format.h>

#include <cstdlib>

namespace korvex {
namespace {

// Messages carry names and addresses from the network: control bytes must not
// reach the terminal as escape sequences or break the one-line-per-message form.
std::string TerminalSafe(const std::string& text) {
  std::string out = text;
  for (char& ch : out) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) ch = '?';
  }
  return out;
}

// Nearest entry of the xterm 6x6x6 colour cube.
int CubeIndex(Rgb c) {
  const auto level = [](uint8_t v) {
    static constexpr int kSteps[] = {0, 95, 135, 175, 215, 255};
    int best = 0;
    for (int i = 1; i < 6; ++i) {
      if (std::abs(kSteps[i] - v) < std::abs(kSteps[best] - v)) best = i;
    }
    return best;
  };
  return 16 + 36 * level(c.r) + 6 * level(c.g) + level(c.b);
}

}  // namespace

std::string HeadlessFrontend::ColourCode(Rgb colour) {
  if (colour == kBlack) return {};
  if (colour == kRed) return "\x1b[31m";
  if (colour == kGreen) return "\x1b[32m";
  if (colour == kBlue) return "\x1b[34m";
  return fmt::format("\x1b[38;5;{}m", CubeIndex(colour));
}

std::string HeadlessFrontend::Render(const PaneLine& line) const {
  const std::string text = TerminalSafe(line.text);
  const std::string code = colour_ ? ColourCode(line.colour) : std::string();
  if (code.empty()) return line.time + text;
  return line.time + code + text + "\x1b[0m";
}

void HeadlessFrontend::OnPaneLine(const PaneLine& line) {
  const std::string out = Render(line) + "\n";
  std::fwrite(out.data(), 1, out.size(), out_);
}

void HeadlessFrontend::OnDebugText(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch != '\r') out += ch;
  }
  std::fwrite(out.data(), 1, out.size(), out_);
}

void HeadlessFrontend::OnFlush() { std::fflush(out_); }

}  // namespace korvex
