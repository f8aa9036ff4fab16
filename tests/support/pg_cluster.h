// A PostgreSQL cluster of the test's own, made by .ci/postgres-setup in a
// directory of its own, that the test may stop and start under a running
// daemon. Needs the server binaries and, as root, the postgres user.
#pragma once

#include <string>
#include <vector>

#include "support/db_server.h"

namespace korvex::test {

class PgCluster final : public TestDbServer {
 public:
  PgCluster();   // initialises and starts it; Ready() tells whether that worked
  ~PgCluster() override;  // stops it and removes its files
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  bool Ready() const override { return !connectionString_.empty(); }
  const std::string& Failure() const override { return output_; }
  // A psqlODBC connection string to its database (holds a password).
  const std::string& ConnectionString() const { return connectionString_; }
  // A libpq connection string to the same database (holds a password).
  const std::string& Conninfo() const { return conninfo_; }

  // The server stopped (fast shutdown, every connection ended) and back.
  bool Halt() override;
  bool Start() override;
  std::string LoadSchema() override;
  std::unique_ptr<Database> NewSession() const override;

 private:
  bool Run(const std::string& command);

  std::string dir_;
  std::string output_;
  std::string connectionString_;
  std::string conninfo_;
};

// The statements of schema/postgresql.sql, one by one.
std::vector<std::string> PostgresSchemaStatements();
// The same of another script, by its path below the source directory.
std::vector<std::string> PostgresScriptStatements(const std::string& relativePath);

// Loads the schema into the cluster's database; the daemon's [db] section for
// it, on the native engine or through psqlODBC.
enum class PgEngine { Native, Odbc };
std::string LoadSchemaForDaemon(const PgCluster& cluster, PgEngine engine = PgEngine::Native);

}  // namespace korvex::test
