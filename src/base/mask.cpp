// Mask matching with an iterative '*' backtrack: linear memory, no recursion,
// so hostile masks from list files cannot exhaust the stack.
#include "base/mask.h"

#include <cctype>
#include <optional>

namespace korvex {
namespace {

char Fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Matches `c` against the set that starts just after '[' at mask[pos].
// Returns the position after the closing ']' and whether it matched, or
// nullopt when the set is not closed.
std::optional<std::pair<size_t, bool>> MatchSet(std::string_view mask, size_t pos, char c) {
  bool negate = false;
  if (pos < mask.size() && mask[pos] == '!') {
    negate = true;
    ++pos;
  }
  bool hit = false;
  bool first = true;
  while (pos < mask.size() && (mask[pos] != ']' || first)) {
    first = false;
    char lo = Fold(mask[pos]);
    char hi = lo;
    if (pos + 2 < mask.size() && mask[pos + 1] == '-' && mask[pos + 2] != ']') {
      hi = Fold(mask[pos + 2]);
      pos += 3;
    } else {
      pos += 1;
    }
    const char fc = Fold(c);
    if (fc >= lo && fc <= hi) hit = true;
  }
  if (pos >= mask.size()) return std::nullopt;  // no closing ']'
  return std::make_pair(pos + 1, hit != negate);
}

// A mask with an unclosed set is malformed as a whole.
bool WellFormed(std::string_view mask) {
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != '[') continue;
    size_t j = i + 1;
    if (j < mask.size() && mask[j] == '!') ++j;
    if (j < mask.size()) ++j;  // a ']' right after '[' (or '[!') belongs to the set
    while (j < mask.size() && mask[j] != ']') ++j;
    if (j >= mask.size()) return false;
    i = j;
  }
  return true;
}

}  // namespace

bool MatchesMask(std::string_view text, std::string_view mask) {
  if (!WellFormed(mask)) return false;
  size_t t = 0, m = 0;
  std::optional<size_t> starMask, starText;
  while (t < text.size()) {
    if (m < mask.size()) {
      const char mc = mask[m];
      if (mc == '*') {
        starMask = ++m;
        starText = t;
        continue;
      }
      if (mc == '?') {
        ++m;
        ++t;
        continue;
      }
      if (mc == '[') {
        auto set = MatchSet(mask, m + 1, text[t]);
        if (set && set->second) {
          m = set->first;
          ++t;
          continue;
        }
      } else if (Fold(mc) == Fold(text[t])) {
        ++m;
        ++t;
        continue;
      }
    }
    if (!starMask) return false;
    m = *starMask;
    t = ++*starText;
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

bool MatchesMaskList(std::string_view text, std::string_view list) {
  return AnyMaskOf(list, [text](std::string_view mask) { return MatchesMask(text, mask); });
}

}  // namespace korvex
