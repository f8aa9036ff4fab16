// The embedded engine: one SQLite file opened read-write, never created by the
// daemon (korvexctl creates it). GETDATE() is a function registered on the
// connection that returns local time from the injected clock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/clock.h"
#include "db/database.h"

struct sqlite3;
struct sqlite3_stmt;

namespace korvex {

class SqliteDatabase final : public Database {
 public:
  enum class OpenMode { Existing, Create };

  // `path` may be ":memory:" (then Create is implied and Close keeps the data).
  SqliteDatabase(std::string path, const Clock& clock, OpenMode mode = OpenMode::Existing);
  ~SqliteDatabase() override;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  Dialect SqlDialect() const override { return Dialect::Sqlite; }
  ResultSet Select(const std::string& sql, const DbParams& params) override;
  int64_t Execute(const std::string& sql, const DbParams& params) override;
  void Close() override;

  // Runs a script of several statements without parameters (schema creation).
  void ExecuteScript(const std::string& script);

 private:
  sqlite3* Connection();
  sqlite3_stmt* Prepare(const std::string& sql, const DbParams& params);
  [[noreturn]] void Fail(int code);

  std::string path_;
  const Clock& clock_;
  OpenMode mode_;
  bool inMemory_;
  sqlite3* db_ = nullptr;
  // The file the connection opened: SQLite would go on writing into a file
  // that was removed or replaced, losing every update without an error.
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  std::map<std::string, sqlite3_stmt*> prepared_;
};

}  // namespace korvex
