// Text helpers.
#include "base/text.h"

#include <cctype>

namespace korvex {

std::string SanitizeText(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    // Reading the byte as unsigned keeps the range checks on 0..255, whether or not char is
    // signed.
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b > 0x7E || b == 0x27 || b == 0x60) ch = '?';
  }
  return out;
}

Bytes HexToBytes(std::string_view text) {
  Bytes out;
  // Holds the high digit of the byte being built, or -1 while none is pending; for "4a" it takes
  // 4, then 0x4a is pushed and it resets to -1.
  int high = -1;
  for (char ch : text) {
    int v;
    if (ch >= '0' && ch <= '9')
      v = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      v = ch - 'A' + 10;
    else if (ch == '\n' || ch == '\r' || ch == ' ')
      continue;
    else
      return {};
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // A digit still pending here means the count of digits was odd.
  if (high >= 0) return {};
  return out;
}

std::string BytesToHex(const Bytes& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High nibble first, then low nibble, so 0xA7 becomes "a7".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  // The cast keeps std::tolower away from negative values, which it does not accept.
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace korvex
