// Text form of database date-times.
#include "db/sql_date_time.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <tuple>

namespace korvex {

// Compares year first, then month, day and the time fields, and returns -1, 0 or 1 like a
// comparator.
int CompareDateTime(const LocalDateTime& a, const LocalDateTime& b) {
  auto key = [](const LocalDateTime& t) { return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second); };
  if (key(a) < key(b)) return -1;
  if (key(b) < key(a)) return 1;
  return 0;
}

// Zero-padded, so the zero date-time prints as "0000-00-00 00:00:00".
std::string FormatDateTime(const LocalDateTime& t) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

namespace {

// Takes exactly `digits` characters, all checked as digits before conversion, so a sign or a short
// field fails. `pos` moves only on success.
bool ReadNumber(std::string_view text, size_t& pos, size_t digits, int& out) {
  if (pos + digits > text.size()) return false;
  const char* begin = text.data() + pos;
  for (size_t i = 0; i < digits; ++i) {
    if (begin[i] < '0' || begin[i] > '9') return false;
  }
  std::from_chars(begin, begin + digits, out);
  pos += digits;
  return true;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// Sakamoto's method; 0 = Sunday, like LocalDateTime.
int DayOfWeek(int y, int m, int d) {
  static constexpr std::array<int, 12> t{0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + t[static_cast<size_t>(m - 1)] + d) % 7;
}

}  // namespace

// The date part is required; the time part is optional.
std::optional<LocalDateTime> ParseDateTime(std::string_view text) {
  LocalDateTime t;
  size_t pos = 0;
  if (!ReadNumber(text, pos, 4, t.year) || !Expect(text, pos, '-') || !ReadNumber(text, pos, 2, t.month) ||
      !Expect(text, pos, '-') || !ReadNumber(text, pos, 2, t.day)) {
    return std::nullopt;
  }
  if (pos < text.size()) {
    // Any text after the date must begin with a separator and a time.
    if (text[pos] != ' ' && text[pos] != 'T') return std::nullopt;
    ++pos;
    if (!ReadNumber(text, pos, 2, t.hour) || !Expect(text, pos, ':') || !ReadNumber(text, pos, 2, t.minute)) {
      return std::nullopt;
    }
    // Seconds are optional: "2024-01-02 03:04" leaves second as it was initialised.
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!ReadNumber(text, pos, 2, t.second)) return std::nullopt;
    }
    if (pos < text.size() && text[pos] == '.') {
      // Fractions of a second: the first three digits are milliseconds.
      ++pos;
      // Each digit weighs a tenth of the previous one: ".5" gives 500 ms. From the fourth digit on
      // the scale is 0, so ".1234" gives 123 and the extra digits are still consumed.
      int scale = 100;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        t.millisecond += (text[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
    }
    if (pos != text.size()) return std::nullopt;
  }
  // Only plain ranges are checked: day 31 passes in any month, second 60 is allowed, and month 0
  // fails, so "0000-00-00" gives nothing.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 60) {
    return std::nullopt;
  }
  t.dayOfWeek = DayOfWeek(t.year, t.month, t.day);
  return t;
}

}  // namespace korvex
