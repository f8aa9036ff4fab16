// A MariaDB server of the test's own, made by .ci/mariadb-setup in a folder
// of its own, for the tests that stop and start it under a running daemon.
#pragma once

#include <string>

#include "support/db_server.h"

namespace korvex::test {

class MariaServer final : public TestDbServer {
 public:
  MariaServer();   // installs and starts it; Ready() tells whether that worked
  ~MariaServer() override;  // stops it and removes its files
  MariaServer(const MariaServer&) = delete;
  MariaServer& operator=(const MariaServer&) = delete;

  bool Ready() const override { return !connectionString_.empty(); }
  const std::string& Failure() const override { return output_; }
  bool Halt() override { return Run("halt"); }
  bool Start() override { return Run(""); }
  std::string LoadSchema() override;
  std::unique_ptr<Database> NewSession() const override;
  // The native engine's connection string (holds a password).
  const std::string& ConnectionString() const { return connectionString_; }

 private:
  bool Run(const std::string& command);

  std::string dir_;
  std::string output_;
  std::string connectionString_;
};

}  // namespace korvex::test
