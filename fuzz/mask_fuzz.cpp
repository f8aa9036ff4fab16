// Mask lists (addresses, account masks, hardware-key bindings) against an
// independent table-driven matcher: the production matcher backtracks
// iteratively, this one fills a dynamic-programming table over tokens.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "base/mask.h"
#include "support/fuzz_env.h"

namespace {

struct Token {
  enum Kind { Literal, AnyOne, AnyRun, Set } kind = Literal;
  char ch = 0;
  bool negate = false;
  std::vector<std::pair<char, char>> ranges;  // folded bounds
};

char Fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// False for a mask with an unclosed set, which matches nothing. A ']' right
// after "[" or "[!" is a member; "a-z" is a range unless the '-' ends the set.
bool Tokenize(std::string_view mask, std::vector<Token>& out) {
  for (size_t i = 0; i < mask.size(); ++i) {
    Token t;
    if (mask[i] == '*') {
      t.kind = Token::AnyRun;
    } else if (mask[i] == '?') {
      t.kind = Token::AnyOne;
    } else if (mask[i] == '[') {
      t.kind = Token::Set;
      size_t j = i + 1;
      if (j < mask.size() && mask[j] == '!') {
        t.negate = true;
        ++j;
      }
      bool first = true;
      for (;;) {
        if (j >= mask.size()) return false;
        if (mask[j] == ']' && !first) break;
        first = false;
        if (j + 2 < mask.size() && mask[j + 1] == '-' && mask[j + 2] != ']') {
          t.ranges.emplace_back(Fold(mask[j]), Fold(mask[j + 2]));
          j += 3;
        } else {
          t.ranges.emplace_back(Fold(mask[j]), Fold(mask[j]));
          j += 1;
        }
      }
      i = j;
    } else {
      t.ch = Fold(mask[i]);
    }
    out.push_back(std::move(t));
  }
  return true;
}

bool TokenTakes(const Token& t, char c) {
  const char f = Fold(c);
  switch (t.kind) {
    case Token::Literal:
      return t.ch == f;
    case Token::AnyOne:
      return true;
    case Token::Set: {
      bool hit = false;
      for (auto [lo, hi] : t.ranges) hit = hit || (f >= lo && f <= hi);
      return hit != t.negate;
    }
    case Token::AnyRun:
      break;
  }
  return false;
}

bool ReferenceMask(std::string_view text, std::string_view mask) {
  std::vector<Token> tokens;
  if (!Tokenize(mask, tokens)) return false;
  // can[i][j]: the first i tokens match the first j characters.
  const size_t n = tokens.size(), m = text.size();
  std::vector<std::vector<bool>> can(n + 1, std::vector<bool>(m + 1, false));
  can[0][0] = true;
  for (size_t i = 1; i <= n; ++i) {
    const Token& t = tokens[i - 1];
    for (size_t j = 0; j <= m; ++j) {
      if (t.kind == Token::AnyRun) {
        can[i][j] = can[i - 1][j] || (j > 0 && can[i][j - 1]);
      } else {
        can[i][j] = j > 0 && can[i - 1][j - 1] && TokenTakes(t, text[j - 1]);
      }
    }
  }
  return can[n][m];
}

// Trimming removes blanks and control characters, as everywhere else.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

bool ReferenceList(std::string_view text, std::string_view list) {
  if (list.empty()) return false;
  for (size_t start = 0;;) {
    const size_t comma = list.find(',', start);
    if (ReferenceMask(text, Trim(list.substr(start, comma - start)))) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvex::fuzz::RunScope run;
  FuzzedDataProvider in(data, size);
  const std::string text = in.ConsumeRandomLengthString(64);
  const std::string list = in.ConsumeRemainingBytesAsString();
  if (list.size() > 512) return 0;  // the reference is quadratic
  const bool got = korvex::MatchesMaskList(text, list);
  if (got != ReferenceList(text, list)) korvex::fuzz::Fail("MatchesMaskList differs from the reference matcher");
  // A mask that is the text itself, with no special characters, always matches.
  if (text.find_first_of("*?[,") == std::string::npos && Trim(text) == text && !korvex::MatchesMask(text, text)) {
    korvex::fuzz::Fail("a plain text does not match itself");
  }
  return 0;
}
