// Bound values, result rows and inline literals for MariaDB Connector/C.
#include "db/maria_values.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "db/sql_scan.h"

namespace korvex {

namespace {

// Charset number that IsByteType requires before a blob or string column is read as Bytes rather
// than text.
constexpr unsigned kBinaryCharset = 63;

// Emits two uppercase hex digits per byte, high nibble first, between X' and '; for example bytes
// 0x1F 0xA0 become X'1FA0', and zero bytes give X''.
void AppendHex(std::string& out, const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "X'";
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  out += '\'';
}

// Integers go in as decimal digits with any minus sign. Text goes in as hex behind an introducer.
// Every other alternative is taken as Bytes, and std::get throws std::bad_variant_access if it is
// not one.
void AppendLiteral(std::string& out, const DbParam& value) {
  if (const auto* n = std::get_if<int64_t>(&value)) {
    out += std::to_string(*n);
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    // A hex literal cannot end early whatever the text holds; the introducer
    // makes it text, which compares under the column's collation.
    out += "_utf8mb4 ";
    AppendHex(out, reinterpret_cast<const unsigned char*>(s->data()), s->size());
  } else {
    const Bytes& b = std::get<Bytes>(value);
    AppendHex(out, b.data(), b.size());
  }
}

// YEAR counts as an integer here, so a year column reads as int64_t rather than text.
bool IsIntegerType(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
      return true;
    default:
      return false;
  }
}

// Decimal columns are parsed into a double, so digits beyond a double's precision are rounded on
// the way out.
bool IsRealType(enum_field_types type) {
  return type == MYSQL_TYPE_FLOAT || type == MYSQL_TYPE_DOUBLE || type == MYSQL_TYPE_DECIMAL ||
         type == MYSQL_TYPE_NEWDECIMAL;
}

// The same column types with any other charset stay text, so only the charset decides between
// Bytes and std::string.
bool IsByteType(const MYSQL_FIELD& field) {
  if (field.charsetnr != kBinaryCharset) return false;
  switch (field.type) {
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VARCHAR:
      return true;
    default:
      return false;
  }
}

// A number is taken only when the whole text parses; "42" in an integer column becomes 42, while
// "42abc" stays the string. In a real column "1.5" becomes 1.5.
DbValue Convert(const MYSQL_FIELD& field, std::string value) {
  if (IsIntegerType(field.type)) {
    char* end = nullptr;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    // The empty check is needed because strtoll stops at the terminator of "" at once, so *end
    // alone would accept it as 0.
    if (!value.empty() && *end == '\0') return static_cast<int64_t>(n);
    return value;
  }
  if (IsRealType(field.type)) {
    char* end = nullptr;
    const double d = std::strtod(value.c_str(), &end);
    if (!value.empty() && *end == '\0') return d;
    return value;
  }
  if (IsByteType(field)) return Bytes(value.begin(), value.end());
  return value;
}

}  // namespace

// Quoted text, quoted names and comments are copied whole, so a '?' inside them stays as written.
// Every other character is copied one at a time. For example, "? ?" with one value gives count 2
// and no text.
std::optional<std::string> InlineValues(std::string_view sql, const DbParams& params, size_t& count) {
  std::string out;
  out.reserve(sql.size() + params.size() * 16);
  count = 0;
  for (size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    size_t end = i + 1;
    if (c == '\'' || c == '"' || c == '`') {
      // Strings take backslash escapes; quoted names do not.
      end = QuotedEnd(sql, i, c, c != '`');
    } else if ((c == '-' && i + 2 < sql.size() && sql[i + 1] == '-' && (sql[i + 2] == ' ' || sql[i + 2] == '\t')) ||
               c == '#') {
      end = LineCommentEnd(sql, i);
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      end = BlockCommentEnd(sql, i);
    } else if (c == '?') {
      // A value is written only while values remain, but counting goes on, so extra placeholders
      // never index past params and the mismatch shows at the end.
      if (count < params.size()) AppendLiteral(out, params[count]);
      ++count;
      i = end;
      continue;
    }
    out.append(sql.substr(i, end - i));
    i = end;
  }
  if (count != params.size()) return std::nullopt;
  return out;
}

// Each bind points into the value's own storage in params, with nothing copied. lengths_ is sized
// once, so the b.length pointers into it stay valid for the object's life.
MariaParams::MariaParams(const DbParams& params) : binds_(params.size()), lengths_(params.size()) {
  for (size_t i = 0; i < params.size(); ++i) {
    MYSQL_BIND& b = binds_[i];
    // Zeroing leaves is_null a null pointer and is_unsigned false, so each value is sent as
    // non-NULL and integers as signed.
    std::memset(&b, 0, sizeof b);
    if (const auto* n = std::get_if<int64_t>(&params[i])) {
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = const_cast<int64_t*>(n);
    } else if (const auto* s = std::get_if<std::string>(&params[i])) {
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = const_cast<char*>(s->data());
      lengths_[i] = s->size();
    } else {
      const Bytes& bytes = std::get<Bytes>(params[i]);
      b.buffer_type = MYSQL_TYPE_BLOB;
      b.buffer = const_cast<uint8_t*>(bytes.data());
      lengths_[i] = bytes.size();
    }
    b.buffer_length = lengths_[i];
    b.length = &lengths_[i];
  }
}

// Every column gets a 64-byte slice of one shared buffer for each fetch. Only a value that
// overflowed its slice is read again, with mysql_stmt_fetch_column. Without result metadata (a
// statement with no result set) the answer is an empty ResultSet rather than nothing.
std::optional<ResultSet> FetchRows(MYSQL_STMT* stmt) {
  const MariaResult meta(mysql_stmt_result_metadata(stmt));
  if (!meta) return ResultSet();
  const unsigned columns = mysql_num_fields(meta.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  std::vector<std::string> names;
  names.reserve(columns);
  for (unsigned c = 0; c < columns; ++c) names.emplace_back(fields[c].name, fields[c].name_length);

  // Every column is fetched as text: a short one lands in its buffer, a
  // longer one (its length told by the fetch) is then read whole.
  constexpr size_t kShort = 64;
  std::vector<MYSQL_BIND> binds(columns);
  std::vector<unsigned long> lengths(columns);
  std::vector<my_bool> nulls(columns), errors(columns);
  std::vector<char> buffers(static_cast<size_t>(columns) * kShort);
  for (unsigned c = 0; c < columns; ++c) {
    std::memset(&binds[c], 0, sizeof binds[c]);
    binds[c].buffer_type = MYSQL_TYPE_STRING;
    binds[c].buffer = buffers.data() + c * kShort;
    binds[c].buffer_length = kShort;
    binds[c].length = &lengths[c];
    binds[c].is_null = &nulls[c];
    binds[c].error = &errors[c];
  }
  if (columns > 0 && mysql_stmt_bind_result(stmt, binds.data()) != 0) return std::nullopt;
  std::vector<std::vector<DbValue>> rows;
  for (;;) {
    const int fetched = mysql_stmt_fetch(stmt);
    if (fetched == MYSQL_NO_DATA) break;
    // MYSQL_DATA_TRUNCATED is expected: it is how a value longer than its slice shows, and
    // lengths[c] still holds its full length.
    if (fetched != 0 && fetched != MYSQL_DATA_TRUNCATED) return std::nullopt;
    std::vector<DbValue>& row = rows.emplace_back();
    row.reserve(columns);
    for (unsigned c = 0; c < columns; ++c) {
      if (nulls[c]) {
        row.emplace_back(std::monostate{});
        continue;
      }
      std::string value(lengths[c], '\0');
      // For example, a 10-byte value is copied from its slice, while a 300-byte value gets a
      // 300-byte string filled from offset 0 of the column.
      if (value.size() < kShort) {
        value.assign(buffers.data() + c * kShort, lengths[c]);
      } else {
        MYSQL_BIND whole{};
        whole.buffer_type = MYSQL_TYPE_STRING;
        whole.buffer = value.data();
        whole.buffer_length = value.size();
        unsigned long length = 0;
        whole.length = &length;
        if (mysql_stmt_fetch_column(stmt, &whole, c, 0) != 0) return std::nullopt;
        // The string shrinks if the second read reports fewer bytes than the first.
        value.resize(std::min<size_t>(length, value.size()));
      }
      row.push_back(Convert(fields[c], std::move(value)));
    }
  }
  return ResultSet(std::move(names), std::move(rows));
}

// Each value comes with its length from mysql_fetch_lengths, so text holding zero bytes stays
// whole. A null pointer marks SQL NULL.
ResultSet TextRows(MYSQL_RES* result) {
  const unsigned columns = mysql_num_fields(result);
  const MYSQL_FIELD* fields = mysql_fetch_fields(result);
  std::vector<std::string> names;
  names.reserve(columns);
  for (unsigned c = 0; c < columns; ++c) names.emplace_back(fields[c].name, fields[c].name_length);
  std::vector<std::vector<DbValue>> rows;
  // For a stored result mysql_num_rows is the full count, so the reserve matches the rows read.
  rows.reserve(static_cast<size_t>(mysql_num_rows(result)));
  while (MYSQL_ROW values = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    std::vector<DbValue>& row = rows.emplace_back();
    row.reserve(columns);
    for (unsigned c = 0; c < columns; ++c) {
      if (!values[c]) {
        row.emplace_back(std::monostate{});
      } else {
        row.push_back(Convert(fields[c], std::string(values[c], lengths[c])));
      }
    }
  }
  return ResultSet(std::move(names), std::move(rows));
}

}  // namespace korvex
