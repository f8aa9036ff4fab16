// Address-list text format of the world-server table.
#include "world/server_addr.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/mask.h"
#include "base/random.h"
#include "base/text.h"

namespace korvex {

namespace {

// Blanks and control characters at both ends go.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Always yields at least one piece: a text without the separator, even an empty one, is its own
// single piece, and a trailing separator gives an empty last piece, so "a,b," splits into "a", "b"
// and "".
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

// Only the low byte of the decimal value is kept, so "300" reads as 44 and "-1" reads as 255. A
// piece that is empty, is not all digits after the sign, or overflows int32 reads as 0.
int ReadOctet(std::string_view piece) {
  int32_t value = 0;
  const char* begin = piece.data();
  const char* end = piece.data() + piece.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || begin == end) return 0;
  return value & 0xFF;
}

// The level of a prefix made of "s" letters each with an optional digit 1..9,
// or nothing when the prefix has any other character.
std::optional<int> ReadLevel(std::string_view prefix) {
  // Each "s" counts as 1 unless a digit follows it, and the highest count wins: "s" gives 1, "ss5"
  // gives 5, "" gives 0. "s0" is refused, because the '0' is read as a letter that is not 's'.
  int level = 0;
  size_t i = 0;
  while (i < prefix.size()) {
    if (prefix[i] != 's') return std::nullopt;
    ++i;
    int value = 1;
    if (i < prefix.size() && prefix[i] >= '1' && prefix[i] <= '9') {
      value = prefix[i] - '0';
      ++i;
    }
    level = std::max(level, value);
  }
  return level;
}

std::optional<TServerAddrPart> ParsePart(std::string_view text) {
  const std::vector<std::string_view> elements = Split(Trim(text), ':');
  // Split never returns an empty list, so only a fourth element rejects here.
  if (elements.empty() || elements.size() > 3) return std::nullopt;
  TServerAddrPart part;
  for (size_t i = 0; i + 1 < elements.size(); ++i) {
    const std::string_view prefix = Trim(elements[i]);
    if (prefix.empty()) continue;
    if (prefix.front() >= 'a' && prefix.front() <= 'z') {
      const std::optional<int> level = ReadLevel(prefix);
      if (!level) return std::nullopt;
      part.Level = static_cast<uint8_t>(*level);
    } else {
      part.Masks.clear();
      for (std::string_view mask : Split(prefix, ',')) part.Masks.emplace_back(Trim(mask));
    }
  }
  // Any address that reads as 0 rejects the whole part, which also rejects an empty address list:
  // it splits into one empty piece, and that piece has too few dots.
  for (std::string_view piece : Split(elements.back(), ',')) {
    const uint32_t addr = AddrFromText(Trim(piece));
    if (addr == 0) return std::nullopt;
    part.Addrs.push_back(addr);
  }
  return part;
}

bool IsDefaultPart(const TServerAddrPart& p) { return p.Level == 0 && p.Masks.empty(); }

}  // namespace

uint32_t AddrFromText(std::string_view text) {
  const std::vector<std::string_view> pieces = Split(text, '.');
  if (pieces.size() < 4) return 0;
  uint32_t addr = 0;
  for (size_t i = 0; i < 4; ++i) addr |= static_cast<uint32_t>(ReadOctet(pieces[i])) << (8 * i);
  return addr;
}

std::string AddrToText(uint32_t addr) {
  return fmt::format("{}.{}.{}.{}", addr & 0xFF, (addr >> 8) & 0xFF, (addr >> 16) & 0xFF, addr >> 24);
}

TServerAddr ParseServerAddr(std::string_view text) {
  TServerAddr parts;
  // Lowering lets an upper-case "S" read as a level letter, and the stored masks keep the lowered
  // text.
  const std::string lowered = ToLower(text);
  for (std::string_view piece : Split(lowered, ';')) {
    if (auto part = ParsePart(piece)) parts.push_back(std::move(*part));
  }
  // A catch-all part is needed so that every client of level 0 or more qualifies for some part.
  if (std::none_of(parts.begin(), parts.end(), IsDefaultPart)) {
    parts.push_back(TServerAddrPart{0, {}, {AddrFromText("127.0.0.1")}});
  }
  // Higher levels come first, and within a level masked parts come before unmasked ones. Because
  // SelectServerAddr takes the first part that qualifies, the most specific alternative wins, and
  // the stable sort keeps text order among equals.
  std::stable_sort(parts.begin(), parts.end(), [](const TServerAddrPart& a, const TServerAddrPart& b) {
    if (a.Level != b.Level) return a.Level > b.Level;
    return !a.Masks.empty() && b.Masks.empty();
  });
  // Only the first catch-all part can ever be chosen.
  const auto first = std::find_if(parts.begin(), parts.end(), IsDefaultPart);
  // Catch-alls have level 0 and no masks, so they sort to the end. Erasing all after the first
  // leaves a single last part, the earliest one in the text.
  parts.erase(std::remove_if(first + 1, parts.end(), IsDefaultPart), parts.end());
  return parts;
}

std::string FormatServerAddr(const TServerAddr& addr) {
  std::string out;
  for (const TServerAddrPart& part : addr) {
    if (!out.empty()) out += "; ";
    // Level 1 is written as a bare "s", which ReadLevel reads back as 1.
    if (part.Level > 0) out += part.Level > 1 ? fmt::format("s{}:", part.Level) : "s:";
    if (!part.Masks.empty()) out += fmt::format("{}:", fmt::join(part.Masks, ","));
    for (size_t i = 0; i < part.Addrs.size(); ++i) {
      if (i > 0) out += ',';
      out += AddrToText(part.Addrs[i]);
    }
  }
  return out;
}

// Parts are scanned in stored order. A part qualifies when its level is at most the client's and,
// if it has masks, one of them matches clientIp.
uint32_t SelectServerAddr(const TServerAddr& addr, std::string_view clientIp, int level, RandomSource& random) {
  for (const TServerAddrPart& part : addr) {
    if (part.Level > level) continue;
    if (!part.Masks.empty()) {
      const bool matches = std::any_of(part.Masks.begin(), part.Masks.end(),
                                       [&](const std::string& mask) { return MatchesMask(clientIp, mask); });
      if (!matches) continue;
    }
    if (part.Addrs.empty()) continue;
    return part.Addrs[random.Below(static_cast<uint32_t>(part.Addrs.size()))];
  }
  // Reached for a negative level, or for a list not built by ParseServerAddr that lacks a
  // catch-all.
  return 0;
}

}  // namespace korvex
