// Values that cross the database boundary and the result set that a select
// leaves behind: rows copied out of the engine, read by column name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"

namespace korvex {

// A bound statement argument. Integers bind as 32-bit where the engine types them.
using DbParam = std::variant<int64_t, std::string, Bytes>;
using DbParams = std::vector<DbParam>;

// One column value of a row as the engine returned it.
using DbValue = std::variant<std::monostate, int64_t, double, std::string, Bytes>;

// Rows of the last select and a cursor over them. Column names match without
// regard to case; with duplicate names (SELECT * over a join) the first wins.
// Reading a column that the result does not have throws std::runtime_error;
// a NULL reads as 0, empty text, empty bytes or the zero date-time.
class ResultSet {
 public:
  ResultSet() = default;
  ResultSet(std::vector<std::string> columns, std::vector<std::vector<DbValue>> rows);

  bool IsEmpty() const { return rows_.empty(); }
  bool Eof() const { return current_ >= rows_.size(); }
  void Next() {
    if (!Eof()) ++current_;
  }
  void Close();

  bool HasColumn(std::string_view name) const;
  int64_t AsInteger(std::string_view name) const;
  double AsFloat(std::string_view name) const;
  std::string AsText(std::string_view name) const;
  Bytes AsBytes(std::string_view name) const;
  LocalDateTime AsDateTime(std::string_view name) const;
  bool IsNull(std::string_view name) const;
  // For unnamed columns such as COUNT(*): the column at a position, from 0.
  int64_t AsIntegerAt(size_t column) const;

  size_t RowCount() const { return rows_.size(); }
  const std::vector<std::string>& Columns() const { return columns_; }
  const std::vector<std::vector<DbValue>>& Rows() const { return rows_; }

 private:
  int Find(std::string_view name) const;
  const DbValue& Cell(std::string_view name) const;

  std::vector<std::string> columns_;
  std::vector<std::vector<DbValue>> rows_;
  size_t current_ = 0;
};

}  // namespace korvex
