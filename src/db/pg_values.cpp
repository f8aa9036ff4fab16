// Placeholders, bound values, result rows and failures for libpq.
#include "db/pg_values.h"

#include <cstdlib>
#include <cstring>

#include "db/connection.h"
#include "db/sql_scan.h"

namespace korvex {

namespace {

// Type OIDs of the catalogue (pg_type.h is a server header).
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700;

// Text-format values become integers, reals or bytes by the column's type OID; a NULL becomes
// std::monostate, and any other type stays as its text.
DbValue ConvertValue(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return std::monostate{};
  const char* text = PQgetvalue(result, row, column);
  const int length = PQgetlength(result, row, column);
  const std::string value(text, static_cast<size_t>(length));
  switch (PQftype(result, column)) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: {
      char* end = nullptr;
      const long long n = std::strtoll(value.c_str(), &end, 10);
      // The empty check is needed because strtoll on "" leaves `end` on the terminator. Without
      // it, an empty non-NULL value would read as 0. Text such as "12x" fails the `*end` test and
      // is returned as text.
      if (!value.empty() && *end == '\0') return static_cast<int64_t>(n);
      return value;
    }
    case kBool:
      // Only "t" is true; "f" and anything else become 0.
      return static_cast<int64_t>(value == "t" ? 1 : 0);
    case kFloat4:
    case kFloat8:
    case kNumeric: {
      char* end = nullptr;
      const double d = std::strtod(value.c_str(), &end);
      if (!value.empty() && *end == '\0') return d;
      return value;
    }
    case kBytea: {
      size_t size = 0;
      unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(value.c_str()), &size);
      // When unescaping fails (null return), the value becomes empty bytes rather than an error.
      // Otherwise the libpq buffer is copied and then freed with PQfreemem.
      if (!raw) return Bytes{};
      Bytes bytes(raw, raw + size);
      PQfreemem(raw);
      return bytes;
    }
    default:
      return value;
  }
}

std::string TrimmedMessage(const char* message) {
  // A null message becomes empty. Trailing newlines and spaces are cut, so "ERROR: x\n" ends as
  // "ERROR: x".
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string NumberPlaceholders(std::string_view sql, int& count) {
  std::string out;
  out.reserve(sql.size() + 8);
  count = 0;
  // Each quoted text, quoted name or comment is copied whole: the scan helpers return the index
  // just past it, so a '?' inside is left alone. Any other character is copied one at a time.
  for (size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    size_t end = i + 1;
    if (c == '\'') {
      // An 'E' or 'e' right before the quote marks an escape string, where a backslash can escape
      // a quote.
      const bool escaped = i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e');
      end = QuotedEnd(sql, i, '\'', escaped);
    } else if (c == '"') {
      end = QuotedEnd(sql, i, '"', false);
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      end = LineCommentEnd(sql, i);
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      end = BlockCommentEnd(sql, i);
    } else if (c == '?') {
      // "a = ? AND b = ?" becomes "a = $1 AND b = $2" with count 2; the '?' itself is not copied.
      out += "$" + std::to_string(++count);
      i = end;
      continue;
    }
    out.append(sql.substr(i, end - i));
    i = end;
  }
  return out;
}

std::vector<Oid> ParamTypes(const DbParams& params) {
  std::vector<Oid> types;
  types.reserve(params.size());
  for (const DbParam& p : params) {
    types.push_back(std::holds_alternative<int64_t>(p) ? kInt4 : std::holds_alternative<Bytes>(p) ? kBytea : 0);
  }
  return types;
}

std::string TypeSignature(const DbParams& params) {
  std::string signature;
  // For the parameters (5, "x", bytes) the signature is "isb".
  for (const DbParam& p : params) signature += std::holds_alternative<int64_t>(p) ? 'i' : std::holds_alternative<Bytes>(p) ? 'b' : 's';
  return signature;
}

PgParams::PgParams(const DbParams& params) {
  text_.reserve(params.size());
  for (const DbParam& p : params) {
    if (auto n = std::get_if<int64_t>(&p)) {
      text_.push_back(std::to_string(*n));
      formats_.push_back(0);
    } else if (auto s = std::get_if<std::string>(&p)) {
      text_.push_back(*s);
      formats_.push_back(0);
    } else {
      const Bytes& b = std::get<Bytes>(p);
      // Bytes are stored in a std::string only to hold them. Format 1 sends them as binary with an
      // explicit length, so zero bytes are kept.
      text_.emplace_back(b.begin(), b.end());
      formats_.push_back(1);
    }
  }
  // Pointers are taken only after every string is in place. A reallocation of `text_` during the
  // first loop would have moved short strings and left earlier pointers dangling.
  for (const std::string& t : text_) {
    values_.push_back(t.data());
    lengths_.push_back(static_cast<int>(t.size()));
  }
}

ResultSet ToResultSet(const PGresult* result) {
  const int columns = PQnfields(result);
  const int rows = PQntuples(result);
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(columns));
  for (int c = 0; c < columns; ++c) names.emplace_back(PQfname(result, c));
  std::vector<std::vector<DbValue>> data(static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    data[static_cast<size_t>(r)].reserve(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) data[static_cast<size_t>(r)].push_back(ConvertValue(result, r, c));
  }
  return ResultSet(std::move(names), std::move(data));
}

int64_t AffectedRows(const PGresult* result) {
  const char* tuples = PQcmdTuples(const_cast<PGresult*>(result));
  // PQcmdTuples gives an empty string for commands with no row count, which yields 0.
  return tuples && *tuples ? std::strtoll(tuples, nullptr, 10) : 0;
}

bool ServerSentError(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  // Only an error the server sent carries a five-character SQLSTATE; errors that libpq raises
  // itself have none.
  return state && std::strlen(state) == 5;
}

std::optional<DbError> ResultError(const PGresult* result, const PGconn* conn, const std::string& connectionString) {
  // A null result means libpq got no answer at all, so it is reported as a lost connection with
  // the connection's own message.
  if (!result) return DbError(MaskSecrets(TrimmedMessage(PQerrorMessage(conn)), connectionString), DbFailure::ConnectionLost);
  switch (PQresultStatus(result)) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
    case PGRES_PIPELINE_SYNC:
      return std::nullopt;
    case PGRES_PIPELINE_ABORTED:
      return DbError("PostgreSQL: not run, an earlier statement of its batch failed");
    default:
      break;
  }
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const std::string code = state ? state : "";
  // "08006" or "57P01" counts as lost, and so does any code once libpq reports the connection bad.
  // "23505" on a healthy connection stays a statement failure.
  const bool lost = code.rfind("08", 0) == 0 || code == "57P01" || code == "57P02" || code == "57P03" ||
                    PQstatus(conn) == CONNECTION_BAD;
  std::string message = TrimmedMessage(PQresultErrorMessage(result));
  // Falls back to the connection's message, then to a fixed text, so the error never has an empty
  // message.
  if (message.empty()) message = TrimmedMessage(PQerrorMessage(conn));
  if (message.empty()) message = "PostgreSQL: statement failed";
  return DbError(MaskSecrets(message, connectionString), lost ? DbFailure::ConnectionLost : DbFailure::Statement);
}

}  // namespace korvex
