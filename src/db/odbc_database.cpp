// ODBC engine: statements prepared once per connection and reused, every
// value bound, rows copied out column by column with SQLGetData.
#include "db/odbc_database.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "db/connection.h"

namespace korvex {

namespace {

// Used as the login and connection timeouts, as each prepared statement's query timeout, and
// (times 1000, as 5000 ms) as PostgreSQL's statement_timeout.
constexpr SQLULEN kTimeoutSeconds = 5;
// What the native engine allows a transaction left idle by its client.
constexpr int kIdleInTransactionMs = 30000;
// Bind receives std::vector<long> and reinterprets each element as SQLLEN, which holds only when
// the two sizes match; otherwise the build stops here.
static_assert(sizeof(SQLLEN) == sizeof(long), "length buffers are declared as long");

struct Diagnostic {
  std::string text;
  bool connectionClass = false;  // some record has an SQLSTATE of class 08
};

// Reads records from 1 upward until SQLGetDiagRec stops succeeding, joining their messages with
// single spaces; a null handle gives empty text. Any record whose SQLSTATE begins with "08" sets
// connectionClass.
Diagnostic Diagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
  Diagnostic diagnostic;
  if (!handle) return diagnostic;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {};
    SQLCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRec(handleType, handle, record, state, &native, message, sizeof message, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    if (state[0] == '0' && state[1] == '8') diagnostic.connectionClass = true;
    if (!diagnostic.text.empty()) diagnostic.text += " ";
    diagnostic.text += reinterpret_cast<const char*>(message);
  }
  return diagnostic;
}

bool IsBinaryType(SQLSMALLINT type) { return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY; }

bool IsIntegerType(SQLSMALLINT type) {
  return type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_TINYINT || type == SQL_BIGINT || type == SQL_BIT;
}

bool IsRealType(SQLSMALLINT type) {
  return type == SQL_REAL || type == SQL_FLOAT || type == SQL_DOUBLE || type == SQL_NUMERIC || type == SQL_DECIMAL;
}

// One column of the current row, fetched in pieces so long values are whole.
DbValue ReadColumn(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type, std::string& error) {
  const bool binary = IsBinaryType(type);
  // Binary columns come back as raw bytes. Everything else comes back as character text and is
  // parsed afterwards by type.
  const SQLSMALLINT target = binary ? SQL_C_BINARY : SQL_C_CHAR;
  std::string data;
  char buffer[4096];
  for (;;) {
    SQLLEN indicator = 0;
    // Repeated calls return the next piece of the same column. SQL_SUCCESS_WITH_INFO means more
    // remains, SQL_SUCCESS means this was the last piece, and SQL_NO_DATA means nothing was left
    // to read.
    const SQLRETURN rc = SQLGetData(stmt, column, target, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      error = Diagnostics(SQL_HANDLE_STMT, stmt).text;
      return {};
    }
    if (indicator == SQL_NULL_DATA) return std::monostate{};
    // Text pieces end with a terminator that is not part of the value.
    const size_t room = binary ? sizeof buffer : sizeof buffer - 1;
    // indicator holds the bytes left before this call, so a larger value means a full piece; for
    // example, 10000 bytes of text arrive as 4095, 4095 and 1810.
    const size_t got =
        indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) > room ? room : static_cast<size_t>(indicator);
    data.append(buffer, got);
    if (rc == SQL_SUCCESS) break;
  }
  if (binary) return Bytes(data.begin(), data.end());
  // An integer or real column whose text does not parse whole falls through and is returned as
  // text.
  if (IsIntegerType(type)) {
    char* end = nullptr;
    const long long n = std::strtoll(data.c_str(), &end, 10);
    if (!data.empty() && *end == '\0') return static_cast<int64_t>(n);
  }
  if (IsRealType(type)) {
    char* end = nullptr;
    const double d = std::strtod(data.c_str(), &end);
    if (!data.empty() && *end == '\0') return d;
  }
  return data;
}

}  // namespace

OdbcDatabase::OdbcDatabase(std::string connectionString, Dialect dialect)
    : connectionString_(std::move(connectionString)), dialect_(dialect) {}

// Close frees the statements and the connection first, and the environment is freed last because
// both were allocated from it.
OdbcDatabase::~OdbcDatabase() {
  Close();
  if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

// A failing call or an unsupported attribute counts as alive, so only the driver's explicit
// SQL_CD_TRUE reports a dead link.
bool OdbcDatabase::ConnectionDead() const {
  SQLUINTEGER dead = SQL_CD_FALSE;
  return dbc_ && SQL_SUCCEEDED(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
         dead == SQL_CD_TRUE;
}

DbFailure OdbcDatabase::Classify(bool connectionClass) const {
  return connectionClass || ConnectionDead() ? DbFailure::ConnectionLost : DbFailure::Statement;
}

// Diagnostics are read before Classify calls the driver on dbc_, because a new call on a handle
// clears that handle's diagnostic records.
void OdbcDatabase::Fail(short handleType, void* handle, const std::string& what) {
  const Diagnostic diagnostic = Diagnostics(handleType, handle);
  const std::string& message = diagnostic.text.empty() ? what : diagnostic.text;
  throw DbError(MaskSecrets(message, connectionString_), Classify(diagnostic.connectionClass));
}

void OdbcDatabase::Close() {
  // Freeing every cached statement forces the next Prepare on a new connection to prepare again;
  // env_ is kept for reuse.
  for (auto& [sql, stmt] : prepared_) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  prepared_.clear();
  if (dbc_) {
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = nullptr;
  }
  connected_ = false;
}

void OdbcDatabase::Connect() {
  // Returns at once when connected, so Prepare and Begin can call it each time. The environment is
  // allocated once and outlives Close.
  if (connected_) return;
  if (!env_) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
      env_ = nullptr;
      throw DbError("ODBC: cannot allocate an environment", DbFailure::NoConnection);
    }
    // ODBC 3 behaviour must be chosen on the environment before any connection handle is allocated
    // from it.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  if (!dbc_ && !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
    dbc_ = nullptr;
    Fail(SQL_HANDLE_ENV, env_, "ODBC: cannot allocate a connection");
  }
  // Login and connection timeouts are set on the handle before SQLDriverConnect, where the login
  // timeout takes effect.
  SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kTimeoutSeconds), 0);
  SQLSetConnectAttr(dbc_, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(kTimeoutSeconds), 0);
  // A copy is made because SQLDriverConnect takes a non-const SQLCHAR pointer.
  std::string in = connectionString_;
  const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(in.data()),
                                        static_cast<SQLSMALLINT>(in.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  // A connection that cannot be made is an ordinary failure: only one that
  // was up and went away is worth an immediate second try.
  if (!SQL_SUCCEEDED(rc)) {
    // Diagnostics are read before the handle is freed, since freeing it discards them; the next
    // Connect allocates a fresh handle.
    std::string message = MaskSecrets(Diagnostics(SQL_HANDLE_DBC, dbc_).text, connectionString_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = nullptr;
    throw DbError(message.empty() ? "ODBC: cannot connect" : message, DbFailure::NoConnection);
  }
  connected_ = true;
  if (dialect_ == Dialect::Postgresql) LimitServerStatementTime();
}

// Each SET runs on its own statement handle, freed straight after: 5000 ms per statement, 30000 ms
// for an idle open transaction. A failed SET closes the connection and throws NoConnection.
void OdbcDatabase::LimitServerStatementTime() {
  // The driver's query timeout covers running a statement, not preparing it,
  // and preparing a statement on a locked table waits for the lock as long as
  // the lock lasts. The server's own limit covers both. A transaction left
  // open by a client that went silent (its row locks with it) ends on the
  // server too, as on the native engine.
  for (std::string text : {"SET statement_timeout = " + std::to_string(kTimeoutSeconds * 1000),
                           "SET idle_in_transaction_session_timeout = " + std::to_string(kIdleInTransactionMs)}) {
    SQLHSTMT stmt = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
      Fail(SQL_HANDLE_DBC, dbc_, "ODBC: cannot allocate a statement");
    }
    const SQLRETURN rc =
        SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
    if (!SQL_SUCCEEDED(rc)) {
      const Diagnostic diagnostic = Diagnostics(SQL_HANDLE_STMT, stmt);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      Close();
      throw DbError(diagnostic.text.empty() ? "ODBC: cannot set the session's time limits"
                                            : MaskSecrets(diagnostic.text, connectionString_),
                    DbFailure::NoConnection);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
}

// Connects first, so a transaction can begin on a fresh link. Turning autocommit off makes the
// following statements one transaction until EndTransaction.
void OdbcDatabase::Begin() {
  Connect();
  const SQLRETURN rc =
      SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_DBC, dbc_, "ODBC: cannot begin a transaction");
}

void OdbcDatabase::Commit() { EndTransaction(SQL_COMMIT); }

// Without a connection, Rollback does nothing, so cleanup after a lost link does not throw again;
// Commit there throws ConnectionLost.
void OdbcDatabase::Rollback() {
  if (connected_) EndTransaction(SQL_ROLLBACK);
}

// Autocommit is turned back on after success and failure alike. The failure's diagnostics are
// captured first, because the SQLSetConnectAttr call clears them.
void OdbcDatabase::EndTransaction(short completion) {
  if (!connected_) throw DbError("ODBC: no transaction on a closed connection", DbFailure::ConnectionLost);
  const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, completion);
  if (!SQL_SUCCEEDED(rc)) {
    const Diagnostic diagnostic = Diagnostics(SQL_HANDLE_DBC, dbc_);
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    throw DbError(
        MaskSecrets(diagnostic.text.empty() ? "ODBC: transaction failed" : diagnostic.text, connectionString_),
        Classify(diagnostic.connectionClass));
  }
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

// Handles are cached by exact SQL text, so a hit costs no round trip. A failed prepare frees its
// handle without caching it, and the next call tries again.
void* OdbcDatabase::Prepare(const std::string& sql) {
  Connect();
  if (auto it = prepared_.find(sql); it != prepared_.end()) return it->second;
  SQLHSTMT stmt = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
    Fail(SQL_HANDLE_DBC, dbc_, "ODBC: cannot allocate a statement");
  }
  SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(kTimeoutSeconds), 0);
  std::string text = sql;
  if (!SQL_SUCCEEDED(SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size())))) {
    const Diagnostic diagnostic = Diagnostics(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    throw DbError(
        diagnostic.text.empty() ? "ODBC: cannot prepare a statement" : MaskSecrets(diagnostic.text, connectionString_),
        Classify(diagnostic.connectionClass));
  }
  prepared_.emplace(sql, stmt);
  return stmt;
}

// The driver reads the bound buffers at execute time, so the vectors are resized once, before any
// address is taken. SQL_RESET_PARAMS clears bindings left on the cached handle by its previous
// use.
void OdbcDatabase::Bind(void* stmt, const DbParams& params, std::vector<std::string>& storage,
                        std::vector<int32_t>& ints, std::vector<long>& lengths) {
  storage.resize(params.size());
  ints.resize(params.size());
  lengths.resize(params.size());
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  for (size_t i = 0; i < params.size(); ++i) {
    const auto number = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN rc = SQL_SUCCESS;
    SQLLEN* length = reinterpret_cast<SQLLEN*>(&lengths[i]);
    if (auto n = std::get_if<int64_t>(&params[i])) {
      // Every integer the statements carry fits 32 bits; typing them as INTEGER
      // lets PostgreSQL resolve function arguments declared as integer.
      ints[i] = static_cast<int32_t>(*n);
      *length = 0;
      rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ints[i], 0, length);
    } else {
      const bool binary = std::holds_alternative<Bytes>(params[i]);
      if (binary) {
        const Bytes& b = std::get<Bytes>(params[i]);
        storage[i].assign(b.begin(), b.end());
      } else {
        storage[i] = std::get<std::string>(params[i]);
      }
      *length = static_cast<SQLLEN>(storage[i].size());
      // An empty value is declared with column size 1 while its length stays 0, so an empty string
      // is sent rather than a NULL.
      const SQLULEN size = storage[i].empty() ? 1 : storage[i].size();
      rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, binary ? SQL_C_BINARY : SQL_C_CHAR,
                            binary ? SQL_VARBINARY : SQL_VARCHAR, size, 0, storage[i].data(),
                            static_cast<SQLLEN>(storage[i].size()), length);
    }
    if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_STMT, stmt, "ODBC: cannot bind a value");
  }
}

void OdbcDatabase::RunPrepared(void* stmt) {
  // Closing any cursor still open on the reused handle lets SQLExecute run again; a statement that
  // threw mid-fetch leaves one open.
  SQLFreeStmt(stmt, SQL_CLOSE);
  const SQLRETURN rc = SQLExecute(stmt);
  // SQL_NO_DATA counts as success, as for an UPDATE or DELETE that matched no rows.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Fail(SQL_HANDLE_STMT, stmt, "ODBC: statement failed");
}

ResultSet OdbcDatabase::Select(const std::string& sql, const DbParams& params) {
  void* stmt = Prepare(sql);
  std::vector<std::string> storage;
  std::vector<int32_t> ints;
  std::vector<long> lengths;
  Bind(stmt, params, storage, ints, lengths);
  RunPrepared(stmt);
  // A procedure may produce row counts before its rows: skip to the first result with columns.
  SQLSMALLINT columns = 0;
  // For example, a procedure that first reports "3 rows affected" gives 0 columns, SQLMoreResults
  // moves on, and its rows come next. If no result has columns, the answer is empty.
  for (;;) {
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns))) Fail(SQL_HANDLE_STMT, stmt, "ODBC: no result");
    if (columns > 0) break;
    const SQLRETURN more = SQLMoreResults(stmt);
    if (more == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(more)) Fail(SQL_HANDLE_STMT, stmt, "ODBC: no result");
  }
  std::vector<std::string> names;
  std::vector<SQLSMALLINT> types;
  for (SQLUSMALLINT c = 1; c <= columns; ++c) {
    SQLCHAR name[256] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    // The SQL type kept here decides how ReadColumn converts each value of the column; names are
    // cut to the buffer.
    SQLDescribeCol(stmt, c, name, sizeof name, &nameLength, &type, &size, &digits, &nullable);
    names.emplace_back(reinterpret_cast<const char*>(name));
    types.push_back(type);
  }
  std::vector<std::vector<DbValue>> rows;
  while (columns > 0) {
    const SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_STMT, stmt, "ODBC: fetch failed");
    std::vector<DbValue>& row = rows.emplace_back();
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      std::string error;
      row.push_back(ReadColumn(stmt, c, types[c - 1], error));
      // A column read error is a statement failure unless the driver reports the connection dead.
      if (!error.empty()) throw DbError(MaskSecrets(error, connectionString_), Classify(false));
    }
  }
  // The cursor is closed after a full read so the cached handle is ready for its next use.
  SQLFreeStmt(stmt, SQL_CLOSE);
  return ResultSet(std::move(names), std::move(rows));
}

int64_t OdbcDatabase::Execute(const std::string& sql, const DbParams& params) {
  void* stmt = Prepare(sql);
  std::vector<std::string> storage;
  std::vector<int32_t> ints;
  std::vector<long> lengths;
  Bind(stmt, params, storage, ints, lengths);
  RunPrepared(stmt);
  SQLLEN count = 0;
  if (!SQL_SUCCEEDED(SQLRowCount(stmt, &count))) count = 0;
  SQLFreeStmt(stmt, SQL_CLOSE);
  // A negative count, which a driver gives when it cannot tell the affected rows, is returned as
  // 0.
  return count < 0 ? 0 : static_cast<int64_t>(count);
}

}  // namespace korvex
