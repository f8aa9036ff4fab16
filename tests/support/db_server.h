// A database server of the test's own that the test may stop and start under
// a running daemon: PostgreSQL (PgCluster) or MariaDB (MariaServer).
#pragma once

#include <memory>
#include <string>

#include "db/database.h"

namespace korvex::test {

class TestDbServer {
 public:
  virtual ~TestDbServer() = default;

  virtual bool Ready() const = 0;
  // What the set-up printed when it failed.
  virtual const std::string& Failure() const = 0;
  // The server stopped (every connection ended) and back.
  virtual bool Halt() = 0;
  virtual bool Start() = 0;
  bool Restart() { return Halt() && Start(); }
  // Loads the schema; the daemon's [db] section for the native engine.
  virtual std::string LoadSchema() = 0;
  // A connection of the test's own, as an operator's session would be.
  virtual std::unique_ptr<Database> NewSession() const = 0;
};

}  // namespace korvex::test
