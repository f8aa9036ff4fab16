// What crosses libpq's boundary: statement texts with '?' placeholders made
// into PostgreSQL's numbered ones, bound values as libpq takes them, result
// rows as the readers expect them, and what a failure says of the connection.
#pragma once

#include <libpq-fe.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace korvex {

// `sql` with each '?' outside quoted text, quoted names and comments made
// $1, $2...; `count` gets how many there were.
std::string NumberPlaceholders(std::string_view sql, int& count);

// The parameter types a statement is prepared with: integers as integer (as
// the ODBC engine binds them, so functions declared with integer arguments
// resolve), bytes as bytea, text left for the server to infer.
std::vector<Oid> ParamTypes(const DbParams& params);
// A key telling apart preparations of one text with other value kinds.
std::string TypeSignature(const DbParams& params);

// Values in libpq's form; bytes go in binary format, the rest as text.
class PgParams {
 public:
  explicit PgParams(const DbParams& params);
  int Count() const { return static_cast<int>(values_.size()); }
  const char* const* Values() const { return values_.data(); }
  const int* Lengths() const { return lengths_.data(); }
  const int* Formats() const { return formats_.data(); }

 private:
  std::vector<std::string> text_;
  std::vector<const char*> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

// The rows of a text-format result: integers, reals, bytes, NULLs and text
// (dates among them, as 'YYYY-MM-DD HH:MM:SS[.ffffff]').
ResultSet ToResultSet(const PGresult* result);
// The affected rows of a command.
int64_t AffectedRows(const PGresult* result);

// Whether a result is an error; when it is, the error: a lost connection for
// SQLSTATE class 08 and 57P01-57P03 (the server shutting down or ending this
// session) or a connection libpq found broken, else the statement's own.
// The connection string's secrets are masked in the message.
std::optional<DbError> ResultError(const PGresult* result, const PGconn* conn, const std::string& connectionString);
// Whether the server itself answered with this error (it has an SQLSTATE):
// the server then did not run what came after it on the same connection.
bool ServerSentError(const PGresult* result);

}  // namespace korvex
