// The test's own MariaDB database.
#include "support/maria_server.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "schema_mariadb.h"

namespace korvex::test {

namespace {

// With the process id in the name, each database stays apart within and across processes; e.g. the
// second one made in process 4321 is korvex_t4321_1.
std::atomic<int> serial{0};

// `connection` with its database= value replaced.
std::string WithDatabase(const std::string& connection, const std::string& database) {
  // Only the first "database=" counts: "host=h;database=a;user=u" with "b" gives
  // "host=h;database=b;user=u"; with none, ";database=b" is appended.
  const size_t at = connection.find("database=");
  if (at == std::string::npos) return connection + ";database=" + database;
  const size_t end = connection.find(';', at);
  return connection.substr(0, at) + "database=" + database +
         (end == std::string::npos ? std::string() : connection.substr(end));
}

}  // namespace

MariaTestDatabase::MariaTestDatabase() {
  const char* base = std::getenv("KORVEX_MARIADB");
  // Without KORVEX_MARIADB admin_ stays null, so Ready() is false and the members that use admin_
  // must not be called.
  if (!base || !*base) return;
  name_ = "korvex_t" + std::to_string(getpid()) + "_" + std::to_string(serial++);
  auto admin = std::make_unique<MariaDatabase>(base);
  // Dropping first replaces a database of the same name left behind by an earlier process.
  admin->ExecuteScript("DROP DATABASE IF EXISTS " + name_ + "; CREATE DATABASE " + name_ + " CHARACTER SET utf8mb4");
  connection_ = WithDatabase(base, name_);
  admin_ = std::make_unique<MariaDatabase>(connection_);
  admin_->ExecuteScript(kMariadbSchema);
}

MariaTestDatabase::~MariaTestDatabase() {
  // Nothing was made when the server was not there.
  if (!admin_) return;
  try {
    admin_->ExecuteScript("DROP DATABASE IF EXISTS " + name_);
  } catch (const DbError&) {
    // A server the test stopped takes the database with its folder.
  }
}

bool MariaTestDatabase::EndSession(unsigned long id) {
  // 0 is refused without asking the server.
  if (id == 0) return false;
  try {
    admin_->ExecuteScript("KILL CONNECTION " + std::to_string(id));
  } catch (const DbError&) {
    // Gone already.
  }
  // Polls up to 150 times at 20 ms, about 3 s, before giving up.
  for (int i = 0; i < 150; ++i) {
    if (Count("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(id)) == 0) {
      return true;
    }
    usleep(20000);
  }
  return false;
}

uint16_t MariaTestDatabase::Port() {
  return static_cast<uint16_t>(admin_->Select("SELECT @@port AS p", {}).AsInteger("p"));
}

std::string MariaTestDatabase::SettingsSection() const {
  return "[db]\nEngine=mariadb\nConnectionString=" + connection_ + "\n";
}

}  // namespace korvex::test
