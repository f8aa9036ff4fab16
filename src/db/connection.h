// Which database the daemon and korvexctl talk to, from the [db] and [mssql]
// settings and the files in the program directory, and the masking that keeps
// the password out of every text shown to the operator.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/settings.h"
#include "db/catalogue.h"
#include "db/database.h"

namespace korvex {

struct DbConnection {
  bool odbc = false;
  bool libpq = false;  // PostgreSQL through its own client library
  bool mariadb = false;  // MariaDB or MySQL through MariaDB Connector/C
  Dialect dialect = Dialect::Sqlite;
  std::string sqlitePath;        // sqlite: absolute or relative to the working directory
  std::string connectionString;  // odbc, libpq, mariadb: secret, never logged
  std::string error;             // non-empty when the settings do not name a usable database
  // What a PostgreSQL session shows as its application_name; empty: the
  // engine's own. Letters, digits and . - / : _ only.
  std::string applicationName;
};

// The DSN file that plays the part of the data-link file.
inline constexpr const char* kDsnFileName = "zarndb.dsn";

// The engine is [db] Engine; without one, odbc when [mssql] server is given and
// sqlite otherwise. sqlite: [db] Path relative to the program directory. odbc:
// "FILEDSN=" and the path of zarndb.dsn when that file exists, else [db]
// ConnectionString, else a FreeTDS string built from [mssql]. postgresql:
// [db] ConnectionString as libpq takes it (key=value or a URI). mariadb (or
// mysql): [db] ConnectionString as host=...;port=...;user=...;password=...;database=...
DbConnection ResolveDbConnection(const TSettings& settings, const std::string& programDir);

// The connection as it may be shown: the engine and its file, or the server
// kind and the connection string with every password value replaced by "***".
std::string DescribeConnection(const DbConnection& connection);

// `text` with the values of PWD= and Password= of `connectionString` (and
// those keys inside `text` itself) replaced by "***"; for a libpq string also
// its password= (quoted or not) and the password of a URI's user:password@.
std::string MaskSecrets(std::string_view text, std::string_view connectionString = {});

// `connectionString` (psqlODBC's) with libpq's keepalives and TCP user
// timeout passed on through pqopt, unless it passes options of its own.
std::string WithPqKeepalives(const std::string& connectionString, int idleS, int intervalS, int count,
                             int userTimeoutMs, const std::string& applicationName = {});

// Who holds the connection: the daemon's SQLite connection that writes (its
// writer's, when it has one) alone writes the log of changes into the file;
// a tool's, and the daemon's reading one beside a writer, only add to it.
enum class DbRole { Tool, Daemon };

// The engine for a resolved connection; nothing is opened yet.
std::unique_ptr<Database> MakeDatabase(const DbConnection& connection, const Clock& clock, DbRole role = DbRole::Tool);

}  // namespace korvex
