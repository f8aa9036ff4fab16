// What crosses MariaDB Connector/C's boundary: bound values of a prepared
// statement, the rows it returns as the readers expect them, and values
// written into a statement text as literals that cannot change what the
// statement does (for the texts of several statements a batch sends at once).
#pragma once

#include <mysql.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace korvex {

// `sql` with each '?' outside quoted text, quoted names and comments replaced
// by its value as a literal: integers as digits, text as a utf8mb4 hex literal,
// bytes as a binary hex literal. Nothing when the count of placeholders is
// not the count of values (`count` gets the placeholders).
std::optional<std::string> InlineValues(std::string_view sql, const DbParams& params, size_t& count);

// Values bound to a prepared statement; they point into `params`, which must outlive it.
class MariaParams {
 public:
  explicit MariaParams(const DbParams& params);
  MYSQL_BIND* Binds() { return binds_.empty() ? nullptr : binds_.data(); }
  size_t Count() const { return binds_.size(); }

 private:
  std::vector<MYSQL_BIND> binds_;
  std::vector<unsigned long> lengths_;
};

struct MariaResultFree {
  void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using MariaResult = std::unique_ptr<MYSQL_RES, MariaResultFree>;

// The rows of an executed statement whose result was stored: integers,
// reals, bytes (binary columns), NULLs and text (dates among them, as
// 'YYYY-MM-DD HH:MM:SS[.ffffff]'). Nothing when a fetch fails (the
// statement's error says why).
std::optional<ResultSet> FetchRows(MYSQL_STMT* stmt);
// The same rows of a stored result of a statement text: the server sends
// them as text, read with the same types as FetchRows gives.
ResultSet TextRows(MYSQL_RES* result);

}  // namespace korvex
