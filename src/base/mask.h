// File-name style address/name masks: '*', '?', '[set]' with ranges and '!',
// compared without regard to case. Used for proxy and black-address lists,
// the administrator address, account masks, hardware-key bindings and
// world-server addresses.
#pragma once

#include <string_view>

namespace korvex {

// One mask. A malformed mask (an unclosed '[') matches nothing; never throws.
bool MatchesMask(std::string_view text, std::string_view mask);

// The list is cut at every ','; each piece, trimmed of blanks and control
// characters, is a mask.
// An empty list gives false.
bool MatchesMaskList(std::string_view text, std::string_view list);

}  // namespace korvex
