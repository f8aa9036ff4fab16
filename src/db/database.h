// The engine boundary of the query layer: runs one statement text with bound
// values on the one connection. Engines throw DbError with the engine's own
// message; the query layer decides what to log. Main thread only.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "db/catalogue.h"
#include "db/result_set.h"

namespace korvex {

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Database {
 public:
  virtual ~Database() = default;

  virtual Dialect SqlDialect() const = 0;
  // Rows of a row-returning statement. Opens the connection when it is closed.
  virtual ResultSet Select(const std::string& sql, const DbParams& params) = 0;
  // Affected-row count of a statement that returns no rows.
  virtual int64_t Execute(const std::string& sql, const DbParams& params) = 0;
  // Drops the connection and every prepared statement; the next statement reconnects.
  virtual void Close() = 0;
};

}  // namespace korvex
