// File-name style address/name masks: '*', '?', '[set]' with ranges and '!',
// compared without regard to case. Used for proxy and black-address lists,
// the administrator address, account masks, hardware-key bindings and
// world-server addresses.
#pragma once

#include <string_view>
#include <utility>

namespace korvex {

// One mask. A malformed mask (an unclosed '[') matches nothing; never throws.
bool MatchesMask(std::string_view text, std::string_view mask);

// The list is cut at every ','; each piece, trimmed of blanks and control
// characters, is a mask.
// An empty list gives false.
bool MatchesMaskList(std::string_view text, std::string_view list);

// Each mask of a list, cut and trimmed as above, until `visit` returns true;
// returns whether one did. An empty list has no mask.
template <typename Visit>
bool AnyMaskOf(std::string_view list, Visit&& visit) {
  if (list.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    std::string_view piece =
        list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Trimming takes blanks and control characters, as everywhere else.
    while (!piece.empty() && static_cast<unsigned char>(piece.front()) <= 0x20) piece.remove_prefix(1);
    while (!piece.empty() && static_cast<unsigned char>(piece.back()) <= 0x20) piece.remove_suffix(1);
    if (std::forward<Visit>(visit)(piece)) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

// True when the mask has none of '*', '?' and '[': it matches only the text
// equal to it without regard to case.
inline bool IsPlainMask(std::string_view mask) { return mask.find_first_of("*?[") == std::string_view::npos; }

}  // namespace korvex
