// Private MariaDB servers for the tests that restart the server.
#include "support/maria_private_server.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "db/maria_database.h"
#include "schema_mariadb.h"
#include "support/child_process.h"

namespace korvex::test {

namespace {
using namespace std::chrono_literals;
}

MariaServer::MariaServer() {
  static std::atomic<int> serial{0};
  // Not under a TempDir: the mysql user must be able to reach it.
  dir_ = "/tmp/korvex-mdbt-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  if (!Run("")) return;
  std::ifstream env(dir_ + "/env");
  std::getline(env, connectionString_);
}

MariaServer::~MariaServer() { Run("stop"); }

bool MariaServer::Run(const std::string& command) {
  const std::string script = std::string(KORVEX_SOURCE_DIR) + "/.ci/mariadb-setup";
  std::vector<std::string> args{"KORVEX_MARIADB_DIR=" + dir_, script};
  if (!command.empty()) args.push_back(command);
  return RunProgram("/usr/bin/env", args, 120s, &output_) == 0;
}

std::string MariaServer::LoadSchema() {
  MariaDatabase setup(connectionString_);
  setup.ExecuteScript(kMariadbSchema);
  return "[db]\nEngine=mariadb\nConnectionString=" + connectionString_ + "\n";
}

std::unique_ptr<Database> MariaServer::NewSession() const {
  return std::make_unique<MariaDatabase>(connectionString_);
}

}  // namespace korvex::test
