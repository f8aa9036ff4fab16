// The native engines' test databases and what each server is asked.
#include "native_engines.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/pg_cluster.h"

namespace korvex::test {

namespace {

// Both servers create the ledger from this text, and MariaDB appends ENGINE=InnoDB to it, so it
// has to end at its closing parenthesis.
constexpr const char* kLedger = "CREATE TABLE ledger (id integer PRIMARY KEY, note varchar(40))";

}  // namespace

// Only the first match of `key` is replaced, from the key up to the next `separator` or the end.
// For example, "host=h port=5432 user=u" with "port=", "7001" and ' ' gives "host=h port=7001
// user=u". If the key is absent, the string comes back unchanged.
std::string WithConnectionValue(const std::string& connection, const std::string& key, const std::string& value,
                                char separator) {
  std::string out = connection;
  const size_t at = out.find(key);
  if (at == std::string::npos) return out;
  const size_t end = out.find(separator, at);
  out.replace(at, (end == std::string::npos ? out.size() : end) - at, key + value);
  return out;
}

// Each test gets a schema of its own, so parallel test processes never meet.
PgUnderTest::PgUnderTest() {
  const char* base = std::getenv("KORVEX_PG_CONNINFO");
  // Without the variable, local_ stays null, so Ready() is false and the fixture skips the test.
  if (!base || !*base) return;
  // The schema is named after the process id, and any schema left with that name is dropped before
  // it is created.
  schema_ = "korvex_n" + std::to_string(getpid());
  admin_ = std::make_unique<PgDatabase>(base);
  admin_->Execute("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE", {});
  admin_->Execute("CREATE SCHEMA " + schema_, {});
  // The search_path option makes unqualified table names resolve in the test's schema.
  connection_ = std::string(base) + " options='-c search_path=" + schema_ + "'";
  local_ = std::make_unique<PgDatabase>(connection_);
  for (const std::string& statement : PostgresSchemaStatements()) local_->Execute(statement, {});
  local_->Execute(kLedger, {});
}

PgUnderTest::~PgUnderTest() {
  if (!admin_) return;
  try {
    local_.reset();
    admin_->Execute("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE", {});
  } catch (const DbError&) {
    // The server went with the test.
  }
}

bool PgUnderTest::EndSession(int64_t session) {
  // A session id of zero or less, as BackendPid gives for a dropped connection, has nothing to
  // end.
  if (session <= 0) return false;
  admin_->Select("SELECT pg_terminate_backend(?)", {session});
  // The backend may outlive the terminate call, so this polls up to 100 times at 20 ms, about 2 s
  // in all.
  for (int i = 0; i < 100; ++i) {
    if (admin_->Select("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = ?", {session}).AsIntegerAt(0) == 0) {
      return true;
    }
    usleep(20000);
  }
  return false;
}

bool PgUnderTest::WaitsOnLock(int64_t session) {
  return admin_->Select("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = ? AND wait_event_type = 'Lock'", {session})
             .AsIntegerAt(0) == 1;
}

void PgUnderTest::HoldTable(Db& holder, const std::string& table) {
  // A LOCK TABLE lasts until its transaction ends, so a transaction is opened first; ReleaseTable
  // rolls it back.
  holder.Begin();
  holder.Execute("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE", {});
}

uint16_t PgUnderTest::Port() {
  return static_cast<uint16_t>(std::stoi(admin_->Select("SELECT current_setting('port') AS p", {}).AsText("p")));
}

PgLimits PgUnderTest::Hasty() { return PgLimits{.wait = std::chrono::milliseconds(1500)}; }

PgLimits PgUnderTest::Patient() {
  // The statement limit of 60 s ends under the client's 90 s wait.
  return PgLimits{.wait = std::chrono::milliseconds(90000), .statementTimeoutMs = 60000};
}

MariaUnderTest::MariaUnderTest() {
  // The ledger is created only when the server is reachable.
  if (server_.Ready()) server_.Admin().Execute(std::string(kLedger) + " ENGINE=InnoDB", {});
}

// A statement of one row that has run this long waits for a lock, whether
// the server names it so (a table's) or not (a row's).
bool MariaUnderTest::WaitsOnLock(int64_t session) {
  return server_.Count("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(session) +
                       " AND INFO IS NOT NULL AND (STATE LIKE '%lock%' OR TIME_MS > 300)") == 1;
}

MariaLimits MariaUnderTest::Hasty() { return MariaLimits{.connectTimeoutS = 1, .readTimeoutS = 1, .writeTimeoutS = 1}; }

MariaLimits MariaUnderTest::Patient() {
  // Reads get 90 s, outlasting the 60 s statement and lock limits.
  return MariaLimits{.readTimeoutS = 90, .statementTimeoutS = 60, .lockWaitTimeoutS = 60};
}

}  // namespace korvex::test
