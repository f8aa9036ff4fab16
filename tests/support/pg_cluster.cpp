// Private PostgreSQL clusters for the tests that restart the server.
#include "support/pg_cluster.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "db/pg_database.h"
#include "support/child_process.h"

namespace korvex::test {

namespace {
using namespace std::chrono_literals;
}

PgCluster::PgCluster() {
  // The process id and this counter keep the directories of parallel processes and of several
  // clusters in one process apart.
  static std::atomic<int> serial{0};
  // Not under a TempDir: the postgres user must be able to reach it.
  dir_ = "/tmp/korvex-pgt-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  // When setup fails, connectionString_ stays empty, so Ready() is false and output_ holds the
  // script's output.
  if (!Run("")) return;
  std::ifstream env(dir_ + "/env");
  std::getline(env, connectionString_);
  // The setup script writes both strings: env holds the psqlODBC one, env-libpq the libpq one.
  std::ifstream native(dir_ + "/env-libpq");
  std::getline(native, conninfo_);
}

// Runs whether or not setup worked; its result is not looked at.
PgCluster::~PgCluster() { Run("stop"); }

bool PgCluster::Run(const std::string& command) {
  const std::string script = std::string(KORVEX_SOURCE_DIR) + "/.ci/postgres-setup";
  // Going through /usr/bin/env sets KORVEX_PG_DIR for the script only; an empty command means
  // start, and true means exit status 0 within 120 s.
  std::vector<std::string> args{"KORVEX_PG_DIR=" + dir_, script};
  if (!command.empty()) args.push_back(command);
  return RunProgram("/usr/bin/env", args, 120s, &output_) == 0;
}

bool PgCluster::Halt() { return Run("halt"); }

bool PgCluster::Start() { return Run(""); }

std::string PgCluster::LoadSchema() { return LoadSchemaForDaemon(*this); }

std::unique_ptr<Database> PgCluster::NewSession() const { return std::make_unique<PgDatabase>(conninfo_); }

std::vector<std::string> PostgresSchemaStatements() { return PostgresScriptStatements("schema/postgresql.sql"); }

std::vector<std::string> PostgresScriptStatements(const std::string& relativePath) {
  std::ifstream in(std::string(KORVEX_SOURCE_DIR) + "/" + relativePath);
  std::string line, script;
  while (std::getline(in, line)) {
    // Only lines that begin with "--" are dropped; indented or trailing comments stay in the
    // statement.
    if (line.rfind("--", 0) != 0) script += line + "\n";
  }
  std::vector<std::string> statements;
  for (size_t start = 0; start < script.size();) {
    // Statements end at a semicolon that ends a line: "A;\nB;\n" yields "A" and "B", with start
    // reaching 6 and ending the loop; a last piece without ";\n" runs to the end.
    size_t end = script.find(";\n", start);
    if (end == std::string::npos) end = script.size();
    const std::string statement = script.substr(start, end - start);
    // Pieces of only blanks and newlines are not statements.
    if (statement.find_first_not_of(" \n") != std::string::npos) statements.push_back(statement);
    start = end + 2;
  }
  return statements;
}

std::string LoadSchemaForDaemon(const PgCluster& cluster, PgEngine engine) {
  PgDatabase setup(cluster.Conninfo());
  // The schema always goes in through libpq, one statement at a time without parameters, whatever
  // engine the daemon will use.
  for (const std::string& statement : PostgresSchemaStatements()) setup.Execute(statement, {});
  if (engine == PgEngine::Odbc) {
    return "[db]\nEngine=odbc\nDialect=postgresql\nConnectionString=" + cluster.ConnectionString() + "\n";
  }
  return "[db]\nEngine=postgresql\nConnectionString=" + cluster.Conninfo() + "\n";
}

}  // namespace korvex::test
