// SQLite engine: prepared statements cached by text, rows copied out at once.
#include "db/sqlite_database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "db/sql_date_time.h"

namespace korvex {

namespace {

// GETDATE(): the local date-time of the daemon's clock, in the stored text form.
void GetDate(sqlite3_context* context, int, sqlite3_value**) {
  const auto* clock = static_cast<const Clock*>(sqlite3_user_data(context));
  const std::string now = FormatDateTime(clock->Now());
  sqlite3_result_text(context, now.c_str(), static_cast<int>(now.size()), SQLITE_TRANSIENT);
}

class StatementReset {
 public:
  explicit StatementReset(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~StatementReset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  StatementReset(const StatementReset&) = delete;
  StatementReset& operator=(const StatementReset&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace

SqliteDatabase::SqliteDatabase(std::string path, const Clock& clock, OpenMode mode)
    : path_(std::move(path)), clock_(clock), mode_(mode), inMemory_(path_ == ":memory:") {}

SqliteDatabase::~SqliteDatabase() {
  inMemory_ = false;
  Close();
}

void SqliteDatabase::Close() {
  for (auto& [sql, stmt] : prepared_) sqlite3_finalize(stmt);
  prepared_.clear();
  // Closing an in-memory database would destroy it; dropping the prepared
  // statements is all a reconnect can mean there.
  if (db_ && !inMemory_) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

void SqliteDatabase::Fail(int code) {
  std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  throw DbError(message);
}

sqlite3* SqliteDatabase::Connection() {
  if (db_ && !inMemory_) {
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0 || now.st_dev != device_ || now.st_ino != inode_) {
      Close();  // the next statement opens whatever file is there then
      throw DbError("Database file was removed or replaced: " + path_);
    }
  }
  if (db_) return db_;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (mode_ == OpenMode::Create || inMemory_) {
    flags |= SQLITE_OPEN_CREATE;
  } else if (!std::filesystem::exists(path_)) {
    throw DbError("Database file not found: " + path_ + " (embedded SQLite; set [db] Engine=odbc for SQL Server)");
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path_.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    throw DbError("Cannot open database " + path_ + ": " + message);
  }
  db_ = db;
  if (struct stat opened{}; !inMemory_ && ::stat(path_.c_str(), &opened) == 0) {
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
  }
  sqlite3_extended_result_codes(db_, 1);
  // The same 5-second bound as the server engines' command time-out.
  sqlite3_busy_timeout(db_, 5000);
  sqlite3_create_function(db_, "GETDATE", 0, SQLITE_UTF8, const_cast<Clock*>(&clock_), GetDate, nullptr, nullptr);
  return db_;
}

sqlite3_stmt* SqliteDatabase::Prepare(const std::string& sql, const DbParams& params) {
  sqlite3* db = Connection();
  sqlite3_stmt* stmt = nullptr;
  if (auto it = prepared_.find(sql); it != prepared_.end()) {
    stmt = it->second;
  } else {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) Fail(0);
    if (!stmt) throw DbError("Empty statement");
    prepared_.emplace(sql, stmt);
  }
  if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(params.size())) {
    throw DbError("Statement expects " + std::to_string(sqlite3_bind_parameter_count(stmt)) + " values, got " +
                  std::to_string(params.size()));
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    if (auto n = std::get_if<int64_t>(&params[i])) {
      rc = sqlite3_bind_int64(stmt, index, *n);
    } else if (auto s = std::get_if<std::string>(&params[i])) {
      rc = sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else {
      const Bytes& b = std::get<Bytes>(params[i]);
      rc = sqlite3_bind_blob(stmt, index, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) Fail(rc);
  }
  return stmt;
}

ResultSet SqliteDatabase::Select(const std::string& sql, const DbParams& params) {
  sqlite3_stmt* stmt = Prepare(sql, params);
  StatementReset reset(stmt);
  const int columns = sqlite3_column_count(stmt);
  std::vector<std::string> names;
  for (int c = 0; c < columns; ++c) names.emplace_back(sqlite3_column_name(stmt, c));
  std::vector<std::vector<DbValue>> rows;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) Fail(rc);
    std::vector<DbValue>& row = rows.emplace_back();
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER:
          row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt, c)));
          break;
        case SQLITE_FLOAT:
          row.emplace_back(sqlite3_column_double(stmt, c));
          break;
        case SQLITE_TEXT: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, c))));
          break;
        }
        case SQLITE_BLOB: {
          const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, c));
          row.emplace_back(Bytes(data, data + sqlite3_column_bytes(stmt, c)));
          break;
        }
        default:
          row.emplace_back(std::monostate{});
          break;
      }
    }
  }
  return ResultSet(std::move(names), std::move(rows));
}

int64_t SqliteDatabase::Execute(const std::string& sql, const DbParams& params) {
  sqlite3_stmt* stmt = Prepare(sql, params);
  StatementReset reset(stmt);
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) Fail(rc);
  }
  return sqlite3_changes64(db_);
}

void SqliteDatabase::ExecuteScript(const std::string& script) {
  char* error = nullptr;
  if (sqlite3_exec(Connection(), script.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw DbError(message);
  }
}

}  // namespace korvex
