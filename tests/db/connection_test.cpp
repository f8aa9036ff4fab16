// Choosing the database from the settings and keeping its password out of sight.
#include "db/connection.h"

#include <gtest/gtest.h>

#include "base/settings_reader.h"
#include "db/result_set.h"
#include "db/setup.h"
#include "db/sql_date_time.h"
#include "support/db_fixture.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

TEST(DbConnection, SqlitePathIsRelativeToTheProgramDirectory) {
  TSettings s;
  // Default settings choose SQLite, with korvex.db placed under the program directory. The
  // absolute DbPath below is used as given.
  DbConnection c = ResolveDbConnection(s, "/opt/korvex/");
  EXPECT_FALSE(c.odbc);
  EXPECT_EQ(c.sqlitePath, "/opt/korvex/korvex.db");
  s.DbPath = "/var/lib/korvex/accounts.db";
  EXPECT_EQ(ResolveDbConnection(s, "/opt/korvex/").sqlitePath, "/var/lib/korvex/accounts.db");
}

// A settings file from a SQL Server site has an [mssql] section and no [db]
// one: it must reach that server, not an empty SQLite file.
TEST(DbConnection, WithoutAnEngineKeyAGivenMssqlServerMeansOdbc) {
  struct Case {
    const char* ini;
    bool odbc;
    const char* server;  // in the built connection string
  };
  // Each case is an ini text, whether it resolves to ODBC, and the SERVER item expected. A [mssql]
  // section without a server stays on SQLite, and an explicit Engine=sqlite wins over a given
  // server. An empty Engine counts as unset. Engine=odbc with no server falls back to 127.0.0.1.
  const Case cases[] = {
      {"", false, ""},
      {"[mssql]\nuser=game\npassword=pw\n", false, ""},
      {"[mssql]\nserver=db.example\n", true, "SERVER={db.example}"},
      {"[mssql]\nserver=db.example\n[db]\nEngine=sqlite\n", false, ""},
      {"[mssql]\nserver=db.example\n[db]\nEngine=\n", true, "SERVER={db.example}"},
      {"[db]\nEngine=odbc\n", true, "SERVER={127.0.0.1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    // Each case starts from fresh settings, so earlier cases cannot leak into it.
    TSettings s;
    ApplySettings(IniFile::Parse(c.ini), s);
    const DbConnection connection = ResolveDbConnection(s, "/opt/korvex/");
    EXPECT_TRUE(connection.error.empty()) << connection.error;
    EXPECT_EQ(connection.odbc, c.odbc);
    if (c.odbc) {
      EXPECT_EQ(connection.dialect, Dialect::Mssql);
      EXPECT_NE(connection.connectionString.find(c.server), std::string::npos) << connection.connectionString;
    } else {
      EXPECT_EQ(connection.sqlitePath, "/opt/korvex/korvex.db");
    }
  }
}

// Start-up says which database it is going to use, without its password.
TEST(DbConnection, StartUpNamesTheEngineAndItsTarget) {
  test::DbHarness h;
  TSettings s;
  ApplySettings(IniFile::Parse("[mssql]\nserver=db.example\npassword=TopSecret9\n"), s);
  ConfigureDatabase(h.db, s, "/opt/korvex/", h.clock, h.log);
  // Applying an empty ini to the same settings puts them back on SQLite, as the second expected
  // line shows.
  ApplySettings(IniFile::Parse(""), s);
  ConfigureDatabase(h.db, s, "/opt/korvex/", h.clock, h.log);
  // The unset keys are filled with defaults for port, database and user, and the password is shown
  // as PWD=***.
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{
                           "B Database: ODBC to SQL Server, DRIVER={FreeTDS};SERVER={db.example};PORT={1433};"
                           "DATABASE={zarndb};UID={sa};PWD=***;TDS_Version=7.4;ClientCharset=CP1251",
                           "B Database: SQLite, file /opt/korvex/korvex.db"}));
}

TEST(DbConnection, OdbcStringComesFromTheDsnFileThenTheSettingThenMssqlKeys) {
  test::TempDir dir;
  TSettings s;
  s.DbEngine = "ODBC";
  // The port after the comma becomes a separate PORT item. The password is braced because it
  // contains ';', and its '}' is doubled.
  s.MssqlServer = "db.example,1444";
  s.MssqlUser = "game";
  s.MssqlPassword = "pa;ss}word";
  DbConnection c = ResolveDbConnection(s, dir.path());
  EXPECT_TRUE(c.odbc);
  EXPECT_EQ(c.dialect, Dialect::Mssql);
  EXPECT_EQ(c.connectionString,
            "DRIVER={FreeTDS};SERVER={db.example};PORT={1444};DATABASE={zarndb};UID={game};PWD={pa;ss}}word};"
            "TDS_Version=7.4;ClientCharset=CP1251");

  // A connection string that is set is used verbatim, and the dialect then comes from DbDialect.
  s.DbConnectionString = "DRIVER={PostgreSQL Unicode};SERVER=127.0.0.1;PWD=x";
  s.DbDialect = "postgresql";
  c = ResolveDbConnection(s, dir.path());
  EXPECT_EQ(c.dialect, Dialect::Postgresql);
  EXPECT_EQ(c.connectionString, s.DbConnectionString);

  // A zarndb.dsn file in the program directory takes precedence over the setting and is referenced
  // by its path.
  dir.Write("zarndb.dsn", "[ODBC]\nDRIVER=FreeTDS\n");
  EXPECT_EQ(ResolveDbConnection(s, dir.path()).connectionString, "FILEDSN=" + dir.File("zarndb.dsn"));
}

TEST(DbConnection, UnknownEngineOrDialectIsAClearError) {
  TSettings s;
  s.DbEngine = "oracle";
  // The error names the rejected value and the values that are accepted. For the dialect, only
  // mssql and postgresql are offered.
  EXPECT_EQ(ResolveDbConnection(s, "/x/").error,
            "Unknown database engine [oracle] in [db] Engine: use sqlite, odbc, postgresql or mariadb");
  s.DbEngine = "odbc";
  s.DbDialect = "mysql";
  EXPECT_EQ(ResolveDbConnection(s, "/x/").error,
            "Unknown SQL dialect [mysql] in [db] Dialect: use mssql or postgresql");
}

TEST(DbConnection, PasswordsAreMaskedWhereverTheyAppear) {
  struct Case {
    const char* text;
    const char* connection;
    const char* masked;
  };
  // Each case is a text, a connection string whose password must also be hidden wherever it
  // appears in that text, and the expected result. Braced values are decoded before matching, so
  // "a;b}}c" hides "a;b}c". The libpq quoted value 'a b\'c' hides "a b'c". The URI password is
  // hidden in both its escaped and decoded forms.
  const Case cases[] = {
      {"DRIVER={FreeTDS};UID=sa;PWD=hunter2;DATABASE=z", "", "DRIVER={FreeTDS};UID=sa;PWD=***;DATABASE=z"},
      {"Server=x;Password={a;b}}c};User=y", "", "Server=x;Password=***;User=y"},
      {"login failed for hunter2 at host", "UID=sa;PWD=hunter2", "login failed for *** at host"},
      {"bad password a;b}c given", "PWD={a;b}}c}", "bad password *** given"},
      {"nothing secret here", "UID=sa", "nothing secret here"},
      // libpq's forms: key=value (quoted or not) and the URI.
      {"host=db password=hunter2 dbname=z", "", "host=db password=*** dbname=z"},
      {"host=db password = 'a b\\'c' user=u", "", "host=db password = *** user=u"},
      {"failed for a b'c here", "host=db password='a b\\'c'", "failed for *** here"},
      {"postgresql://u:p%40ss@db:5432/z?sslmode=require", "", "postgresql://u:***@db:5432/z?sslmode=require"},
      {"no p@ss, no p%40ss", "postgres://u:p%40ss@db/z", "no ***, no ***"},
      {"postgresql://db/z?user=u&password=hunter2&x=1", "", "postgresql://db/z?user=u&password=***&x=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskSecrets(c.text, c.connection), c.masked) << c.text;

  TSettings s;
  s.DbEngine = "odbc";
  s.MssqlPassword = "TopSecret";
  // The description of a resolved connection masks the password that was built from the settings.
  const std::string shown = DescribeConnection(ResolveDbConnection(s, "/x/"));
  EXPECT_EQ(shown.find("TopSecret"), std::string::npos) << shown;
  EXPECT_NE(shown.find("PWD=***"), std::string::npos) << shown;

  s.DbEngine = "postgresql";
  s.DbConnectionString = "host=db.example port=5433 user=korvex password=TopSecret dbname=accounts";
  // A postgresql engine connects through libpq rather than ODBC.
  const DbConnection native = ResolveDbConnection(s, "/x/");
  EXPECT_TRUE(native.libpq);
  EXPECT_EQ(native.dialect, Dialect::Postgresql);
  EXPECT_EQ(DescribeConnection(native),
            "PostgreSQL (libpq), host=db.example port=5433 user=korvex password=*** dbname=accounts");
}

TEST(ResultSet, ReadsByNameWithoutRegardToCaseAndNullsReadAsZero) {
  // std::monostate stands for NULL. The second row has NULLs and text that needs parsing.
  ResultSet rs({"Account", "uid", "account", "cheat", "when", "blob", "rate"},
               {{std::string("alice"), int64_t{7}, std::string("shadowed"), std::monostate{},
                 std::string("2026-01-02 03:04:05.123"), Bytes{1, 2}, std::string("1.5")},
                {std::monostate{}, std::string(" 12 "), std::monostate{}, std::string("x"), std::monostate{},
                 std::monostate{}, std::monostate{}}});
  EXPECT_FALSE(rs.IsEmpty());
  EXPECT_EQ(rs.AsText("ACCOUNT"), "alice");  // the first of duplicate names
  EXPECT_EQ(rs.AsInteger("uid"), 7);
  // A NULL reads as 0 rather than failing.
  EXPECT_EQ(rs.AsInteger("cheat"), 0);
  // Fractional seconds are dropped when the date-time is formatted.
  EXPECT_EQ(FormatDateTime(rs.AsDateTime("when")), "2026-01-02 03:04:05");
  EXPECT_EQ(rs.AsBytes("blob"), (Bytes{1, 2}));
  EXPECT_DOUBLE_EQ(rs.AsFloat("rate"), 1.5);
  // Index 1 is the uid column, counting from 0.
  EXPECT_EQ(rs.AsIntegerAt(1), 7);
  EXPECT_THROW(rs.AsInteger("missing"), std::runtime_error);
  EXPECT_FALSE(rs.HasColumn("missing"));
  rs.Next();
  // The text " 12 " is read as the integer 12.
  EXPECT_EQ(rs.AsInteger("uid"), 12);
  EXPECT_TRUE(IsZeroDateTime(rs.AsDateTime("when")));
  EXPECT_TRUE(rs.AsBytes("blob").empty());
  // The first "Account" column is NULL in this row, so an empty string is returned and the
  // duplicate "shadowed" column is never read.
  EXPECT_EQ(rs.AsText("account"), "");
  EXPECT_THROW(rs.AsInteger("cheat"), std::runtime_error);  // "x" is no number
  rs.Next();
  EXPECT_TRUE(rs.Eof());
  // Reading a column after the last row has been passed throws an exception.
  EXPECT_THROW(rs.AsInteger("uid"), std::runtime_error);
  rs.Close();
  EXPECT_TRUE(rs.IsEmpty());
}

TEST(DateTime, ParsesWhatTheEnginesReturn) {
  // A date alone reads as midnight. A 'T' separator and missing seconds are also accepted.
  EXPECT_EQ(FormatDateTime(*ParseDateTime("2026-12-16")), "2026-12-16 00:00:00");
  EXPECT_EQ(FormatDateTime(*ParseDateTime("2026-12-16T10:20")), "2026-12-16 10:20:00");
  EXPECT_EQ(ParseDateTime("2026-12-16 10:20:30")->dayOfWeek, 3);
  // Empty text, an out-of-range month or hour, another date order and trailing text are all
  // rejected.
  for (const char* bad : {"", "2026-13-01", "16.12.2026", "2026-12-16 10:20:30 junk", "2026-12-16 25:00:00"}) {
    EXPECT_FALSE(ParseDateTime(bad)) << bad;
  }
  EXPECT_LT(CompareDateTime(*ParseDateTime("2026-12-16 10:20:30"), *ParseDateTime("2026-12-16 10:20:31")), 0);
  // Fractions of a second are ignored when two times are compared.
  EXPECT_EQ(CompareDateTime(*ParseDateTime("2026-12-16 10:20:30.900"), *ParseDateTime("2026-12-16 10:20:30")), 0);
}

}  // namespace
}  // namespace korvex
