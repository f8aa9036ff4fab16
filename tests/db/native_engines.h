// The two native server engines under test, each on a database of the test's
// own with a ledger table beside the account tables: PostgreSQL (libpq) in a
// schema on KORVEX_PG_CONNINFO's server, MariaDB (Connector/C) in a database on
// KORVEX_MARIADB's. Each says what the tests need to know of its server: how to
// end a session, see one wait on a lock, hold a table, reach it through a relay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "db/maria_database.h"
#include "db/pg_database.h"
#include "support/maria_server.h"

namespace korvex::test {

// A dialect's names of the types a row of every value kind is cast to.
struct SqlTypes {
  const char* bytes;      // of 256 bytes
  const char* nullBytes;  // any length
  const char* integer;
  const char* text;
  const char* wide;    // 64-bit
  const char* narrow;  // 16-bit or wider
  const char* real;    // double precision
  const char* stamp;   // a date-time with hundredths
  const char* nullStamp;
};

// `connection` with the value of `key` (as "port=") replaced; values end at `separator`.
std::string WithConnectionValue(const std::string& connection, const std::string& key, const std::string& value,
                                char separator);

class PgUnderTest {
 public:
  using Db = PgDatabase;
  using Limits = PgLimits;
  static constexpr const char* kName = "PostgreSQL";
  static constexpr char kSeparator = ' ';
  static constexpr const char* kSkipReason =
      "KORVEX_PG_CONNINFO is not set; run eval \"$(.ci/postgres-setup)\" to test against PostgreSQL";
  // What a failure says: a duplicate key; a statement past its time limit
  // (a regular expression); a batch whose session the server ended inside
  // its transaction.
  static constexpr const char* kDuplicateKey = "duplicate key";
  static constexpr const char* kTimedOut = "statement timeout";
  static constexpr const char* kEndedInTransaction = "terminating connection";
  // Whether a writer's batches leave a row of korvex_batch_mark.
  static constexpr bool kMarksBatches = false;
  static constexpr SqlTypes kTypes{"bytea", "bytea", "integer", "text", "bigint", "smallint", "float8", "timestamp",
                                   "timestamp"};

  PgUnderTest();
  ~PgUnderTest();
  PgUnderTest(const PgUnderTest&) = delete;
  PgUnderTest& operator=(const PgUnderTest&) = delete;

  bool Ready() const { return local_ != nullptr; }
  const std::string& Connection() const { return connection_; }
  // A session outside the test's schema, and the schema's name.
  Database& Admin() { return *admin_; }
  const std::string& Schema() const { return schema_; }
  // The first column of a one-row read in the test's schema.
  int64_t Count(const std::string& sql) { return local_->Select(sql, {}).AsIntegerAt(0); }
  static int64_t SessionOf(const Db& db) { return db.BackendPid(); }
  // Ends the session and waits until the server lists it no more.
  bool EndSession(int64_t session);
  bool WaitsOnLock(int64_t session);
  // `holder` keeps every other session off `table` until ReleaseTable.
  static void HoldTable(Db& holder, const std::string& table);
  static void ReleaseTable(Db& holder) { holder.Rollback(); }
  // Called once a batch's first answer has come, before the rest are read.
  static void OnBatchUnderway(Db& db, std::function<void()> hook) { db.OnTransactionId(std::move(hook)); }
  uint16_t Port();
  static Limits Hasty();   // every wait 1.5 s
  static Limits Patient();  // a minute for any statement or lock

 private:
  std::string schema_, connection_;
  std::unique_ptr<PgDatabase> admin_, local_;
};

class MariaUnderTest {
 public:
  using Db = MariaDatabase;
  using Limits = MariaLimits;
  static constexpr const char* kName = "MariaDB";
  static constexpr char kSeparator = ';';
  static constexpr const char* kSkipReason = MariaTestDatabase::kSkipReason;
  static constexpr const char* kDuplicateKey = "Duplicate entry";
  // Whichever of the statement's and the lock's limits (both 5 s) ends it first.
  static constexpr const char* kTimedOut = "max_statement_time exceeded|Lock wait timeout exceeded";
  static constexpr const char* kEndedInTransaction = "did not commit";
  static constexpr bool kMarksBatches = true;
  static constexpr SqlTypes kTypes{"binary(256)", "binary", "signed", "char",    "signed",
                                   "signed",      "double", "datetime(2)", "datetime"};

  MariaUnderTest();

  bool Ready() const { return server_.Ready(); }
  const std::string& Connection() const { return server_.ConnectionString(); }
  Database& Admin() { return server_.Admin(); }
  const std::string& Schema() const { return server_.Name(); }
  int64_t Count(const std::string& sql) { return server_.Count(sql); }
  static int64_t SessionOf(const Db& db) { return static_cast<int64_t>(db.SessionId()); }
  bool EndSession(int64_t session) { return server_.EndSession(static_cast<unsigned long>(session)); }
  bool WaitsOnLock(int64_t session);
  static void HoldTable(Db& holder, const std::string& table) { holder.ExecuteScript("LOCK TABLES " + table + " WRITE"); }
  static void ReleaseTable(Db& holder) { holder.ExecuteScript("UNLOCK TABLES"); }
  // Called once a batch's text has gone out, before its answers are read.
  static void OnBatchUnderway(Db& db, std::function<void()> hook) { db.OnBatchSent(std::move(hook)); }
  uint16_t Port() { return server_.Port(); }
  static Limits Hasty();
  static Limits Patient();

 private:
  MariaTestDatabase server_;
};

}  // namespace korvex::test
