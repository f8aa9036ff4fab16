// A database of the test's own on the MariaDB server that .ci/mariadb-setup
// started (KORVEX_MARIADB), made with the schema and dropped at the end, so
// parallel test processes never meet.
#pragma once

#include <memory>
#include <string>

#include "db/maria_database.h"

namespace korvex::test {

class MariaTestDatabase {
 public:
  MariaTestDatabase();  // Ready() tells whether the server is there
  ~MariaTestDatabase();
  MariaTestDatabase(const MariaTestDatabase&) = delete;
  MariaTestDatabase& operator=(const MariaTestDatabase&) = delete;

  bool Ready() const { return admin_ != nullptr; }
  // Why a test skips when it is not.
  static constexpr const char* kSkipReason =
      "KORVEX_MARIADB is not set; run eval \"$(.ci/mariadb-setup)\" to test against MariaDB";
  // The native engine's connection string to the test's database (holds a password).
  const std::string& ConnectionString() const { return connection_; }
  const std::string& Name() const { return name_; }
  // A connection to the same database for the test's own checks.
  MariaDatabase& Admin() { return *admin_; }
  int64_t Count(const std::string& sql) { return admin_->Select(sql, {}).AsIntegerAt(0); }
  // Ends a session from the admin's and waits until the server lists it no more.
  bool EndSession(unsigned long id);
  // The server's TCP port, for a relay in front of it.
  uint16_t Port();
  // [db] lines of a daemon's settings for this database.
  std::string SettingsSection() const;

 private:
  std::string name_, connection_;
  std::unique_ptr<MariaDatabase> admin_;
};

}  // namespace korvex::test
