// The server engine: one ODBC connection through unixODBC to SQL Server
// (FreeTDS or Microsoft's driver) or PostgreSQL (psqlODBC). Login and query
// time-outs of 5 seconds; the connection string's secrets never reach an error text.
#pragma once

#include <map>
#include <string>

#include "db/database.h"

namespace korvex {

class OdbcDatabase final : public Database {
 public:
  OdbcDatabase(std::string connectionString, Dialect dialect);
  ~OdbcDatabase() override;
  OdbcDatabase(const OdbcDatabase&) = delete;
  OdbcDatabase& operator=(const OdbcDatabase&) = delete;

  Dialect SqlDialect() const override { return dialect_; }
  ResultSet Select(const std::string& sql, const DbParams& params) override;
  int64_t Execute(const std::string& sql, const DbParams& params) override;
  void Close() override;
  void Begin() override;
  void Commit() override;
  void Rollback() override;

 private:
  // Ends the transaction and goes back to committing every statement by itself.
  void EndTransaction(short completion);
  void Connect();
  // PostgreSQL: the statement time limit set on the server for the session.
  void LimitServerStatementTime();
  void* Prepare(const std::string& sql);
  // Binds the values; the buffers live in `storage` until the statement has run.
  void Bind(void* stmt, const DbParams& params, std::vector<std::string>& storage, std::vector<int32_t>& ints,
            std::vector<long>& lengths);
  void RunPrepared(void* stmt);
  // The driver's own verdict that the link is gone, beside the SQLSTATE.
  bool ConnectionDead() const;
  // A lost connection for SQLSTATE class 08 or a dead link, else the statement's own failure.
  DbFailure Classify(bool connectionClass) const;
  // Throws the handle's diagnostics; marked as a lost connection for SQLSTATE
  // class 08 or a dead link.
  [[noreturn]] void Fail(short handleType, void* handle, const std::string& what);

  std::string connectionString_;
  Dialect dialect_;
  void* env_ = nullptr;
  void* dbc_ = nullptr;
  bool connected_ = false;
  std::map<std::string, void*> prepared_;
};

}  // namespace korvex
