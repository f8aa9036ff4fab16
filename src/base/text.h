// Small text helpers shared by every subsystem.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"

namespace korvex {

// Same length; bytes below 0x20, above 0x7E, the apostrophe and the backquote
// become '?'. Keeps apostrophes out of names that reach SQL text and the log.
std::string SanitizeText(std::string_view text);

// Hex digits collected in order, high digit first; LF, CR and blank skipped;
// any other character or an odd digit count gives an empty result.
Bytes HexToBytes(std::string_view text);

// Lower-case hex of every byte, no separators.
std::string BytesToHex(const Bytes& bytes);

std::string ToLower(std::string_view text);
// Whether the two are equal once both are lower-cased as ToLower does; copies nothing.
bool EqualsFolded(std::string_view a, std::string_view b);

}  // namespace korvex
