// Typed reads of result-set columns. Engines return numbers as numbers or as
// text depending on the driver, so every read converts from any stored kind.
#include "db/result_set.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "base/text.h"
#include "db/sql_date_time.h"

namespace korvex {

// Each row must hold one value per column: Cell and AsIntegerAt index a row by column position
// without checking its length. The cursor starts on the first row.
ResultSet::ResultSet(std::vector<std::string> columns, std::vector<std::vector<DbValue>> rows)
    : columns_(std::move(columns)), rows_(std::move(rows)) {}

// Clears the column names as well as the rows, so afterwards Eof is true and any read by name
// throws "not found".
void ResultSet::Close() {
  columns_.clear();
  rows_.clear();
  current_ = 0;
}

// Compares lower-cased copies one column at a time, so "AccountId" finds a column named
// "accountid". With duplicate names the lowest position wins; -1 when no column matches.
int ResultSet::Find(std::string_view name) const {
  const std::string wanted = ToLower(name);
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (ToLower(columns_[i]) == wanted) return static_cast<int>(i);
  }
  return -1;
}

bool ResultSet::HasColumn(std::string_view name) const { return Find(name) >= 0; }

// The name is checked before the row, so a misspelt column throws "not found" even on an empty
// result.
const DbValue& ResultSet::Cell(std::string_view name) const {
  const int index = Find(name);
  if (index < 0) throw std::runtime_error("Field '" + std::string(name) + "' not found");
  if (Eof()) throw std::runtime_error("No current row");
  return rows_[current_][static_cast<size_t>(index)];
}

// Only a value the engine returned as NULL counts; empty text does not.
bool ResultSet::IsNull(std::string_view name) const { return std::holds_alternative<std::monostate>(Cell(name)); }

namespace {

// Whitespace-only text gives an empty string, so the callers treat it like NULL.
std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

[[noreturn]] void BadValue(std::string_view name, std::string_view kind) {
  throw std::runtime_error("Field '" + std::string(name) + "' is not " + std::string(kind));
}

// A double rounds half away from zero (2.5 gives 3, -2.5 gives -3); bytes always throw.
int64_t IntegerValue(const DbValue& v, std::string_view name) {
  if (std::holds_alternative<std::monostate>(v)) return 0;
  if (auto i = std::get_if<int64_t>(&v)) return *i;
  if (auto d = std::get_if<double>(&v)) return static_cast<int64_t>(std::llround(*d));
  if (auto s = std::get_if<std::string>(&v)) {
    const std::string t = Trimmed(*s);
    if (t.empty()) return 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(t.c_str(), &end, 10);
    // The whole trimmed text was one integer.
    if (*end == '\0') return parsed;
    // Drivers that hand numbers over as text may write a decimal point.
    const double real = std::strtod(t.c_str(), &end);
    // Example: "12.6" stops strtoll at '.', and strtod then reads 12.6, which gives 13. "1e3"
    // gives 1000. "inf" and "nan" are refused and throw.
    if (*end == '\0' && std::isfinite(real)) return static_cast<int64_t>(std::llround(real));
  }
  BadValue(name, "an integer");
}

}  // namespace

int64_t ResultSet::AsInteger(std::string_view name) const { return IntegerValue(Cell(name), name); }

// The error names the position; a value of the wrong kind is reported under that column's name.
int64_t ResultSet::AsIntegerAt(size_t column) const {
  if (column >= columns_.size()) throw std::runtime_error("Column " + std::to_string(column) + " not found");
  if (Eof()) throw std::runtime_error("No current row");
  return IntegerValue(rows_[current_][column], columns_[column]);
}

double ResultSet::AsFloat(std::string_view name) const {
  const DbValue& v = Cell(name);
  if (std::holds_alternative<std::monostate>(v)) return 0.0;
  if (auto i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (auto d = std::get_if<double>(&v)) return *d;
  if (auto s = std::get_if<std::string>(&v)) {
    const std::string t = Trimmed(*s);
    if (t.empty()) return 0.0;
    char* end = nullptr;
    const double real = std::strtod(t.c_str(), &end);
    if (*end == '\0') return real;
  }
  BadValue(name, "a number");
}

// Never throws for the value's kind: NULL gives empty text and bytes are copied byte for byte.
std::string ResultSet::AsText(std::string_view name) const {
  const DbValue& v = Cell(name);
  if (auto i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&v)) {
    std::string s = std::to_string(*d);
    // std::to_string writes six decimals, so "2.500000" becomes "2.5" and "100.000000" becomes
    // "100." and then "100". The '.' stops the erase, so zeros before it stay.
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  if (auto s = std::get_if<std::string>(&v)) return *s;
  if (auto b = std::get_if<Bytes>(&v)) return std::string(b->begin(), b->end());
  return {};
}

// Text is returned as its bytes; an integer or a double throws.
Bytes ResultSet::AsBytes(std::string_view name) const {
  const DbValue& v = Cell(name);
  if (auto b = std::get_if<Bytes>(&v)) return *b;
  if (auto s = std::get_if<std::string>(&v)) return Bytes(s->begin(), s->end());
  if (std::holds_alternative<std::monostate>(v)) return {};
  BadValue(name, "binary");
}

// NULL or blank text gives the default LocalDateTime. Text the parser refuses, and any value that
// is not text, throws.
LocalDateTime ResultSet::AsDateTime(std::string_view name) const {
  const DbValue& v = Cell(name);
  if (std::holds_alternative<std::monostate>(v)) return {};
  if (auto s = std::get_if<std::string>(&v)) {
    if (Trimmed(*s).empty()) return {};
    if (auto t = ParseDateTime(Trimmed(*s))) return *t;
  }
  BadValue(name, "a date-time");
}

}  // namespace korvex
