// Packet dumps for the debug view.
#include "ui/debug_view.h"

#include <fmt/format.h>

namespace korvex {
namespace {

// Each bytes-per-line value is 3 hex columns wide ("XX "), so a full line of 16 bytes is 48
// characters before the text column.
constexpr size_t kBytesPerLine = 16;

// Bytes 0x21 to 0x7E other than '&', and every byte from 0xC0 up, show as themselves; space,
// control bytes, '&' and 0x7F to 0xBF show as '.'.
char TextColumnChar(uint8_t b) {
  const bool shown = (b >= 0x21 && b <= 0x7E && b != '&') || b >= 0xC0;
  return shown ? static_cast<char>(b) : '.';
}

}  // namespace

std::string HexDump(const Bytes& data, bool textColumn) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (size_t start = 0; start < data.size(); start += kBytesPerLine) {
    const size_t count = std::min(kBytesPerLine, data.size() - start);
    std::string text;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t b = data[start + i];
      // High nibble, then low: 0x4F gives "4F ".
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
      out += ' ';
      text += TextColumnChar(b);
    }
    // A 5-byte last line gets (16 - 5) * 3 = 33 spaces, so its text column lines up with full
    // lines.
    out.append((kBytesPerLine - count) * 3, ' ');
    if (textColumn) out += " | " + text;
    out += "\r\n";
  }
  return out;
}

std::string DebugView::Print(const Bytes& data, std::string_view caption, bool textColumn) {
  const std::string dump = HexDump(data, textColumn);
  std::string header;
  if (caption.empty()) {
    const LocalDateTime now = clock_.Now();
    header = fmt::format("{:02}:{:02}:{:02}", now.hour, now.minute, now.second);
  } else {
    header = std::string(caption);
  }
  view_.AppendDebug(fmt::format("{} [{} b]\r\n{}\r\n", header, data.size(), dump));
  return dump;
}

}  // namespace korvex
