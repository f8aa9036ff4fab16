// The daemon on PostgreSQL through psqlODBC, for sites that name their
// database by an ODBC DSN: a played login reaches the rows as on the native engine.
#include <gtest/gtest.h>

#include "postgres_daemon.h"

namespace korvex {
namespace {

class PostgresOdbcE2E : public test::PostgresDaemon {};

TEST_F(PostgresOdbcE2E, APlayedLoginIsRecorded) {
  StartDaemon("", test::PgEngine::Odbc);
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_TRUE(Play("alice"));
  EXPECT_TRUE(RowBecomes("alice", true));
}

}  // namespace
}  // namespace korvex
