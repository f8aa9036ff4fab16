// korvexctl end to end: the real binary on a temporary program directory, the
// database it leaves checked through the daemon's own query layer and registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "base/settings_reader.h"
#include "crypto/argon2id.h"
#include "crypto/password.h"
#include "db/connection.h"
#include "db/pg_database.h"
#include "db/sqlite_database.h"
#include "support/child_process.h"
#include "support/fake_clock.h"
#include "support/maria_server.h"
#include "support/temp_dir.h"
#include "world/registry.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// argon2id at the cheapest cost the settings allow, so the tests stay quick.
constexpr const char* kCheapArgon2id = "[password]\nArgon2id=1\nArgon2Memory=7168\nArgon2Passes=1\n";

// Exit status from RunProgram and the text it captured from the run.
struct Result {
  int exit;
  std::string output;
};

// Each test gets its own fixture, so every test runs korvexctl on a new temporary program
// directory. The fake clock only serves the database objects the test opens itself to look at what
// korvexctl left.
struct KorvexctlTest : ::testing::Test {
  test::TempDir dir;
  test::FakeClock clock;

  // korvexctl --dir <dir> args..., with `input` on standard input.
  Result Ctl(std::vector<std::string> args, const std::string& input = "") {
    // Under sh -c, "$0" is the first argument after the script, so `input` is piped in and "$@"
    // becomes korvexctl, --dir and the test's arguments. printf '%s' adds no newline: "pw\n"
    // arrives exactly as given, and "" gives an empty standard input, which the "no password
    // given" case depends on.
    std::vector<std::string> shell = {"-c", "printf '%s' \"$0\" | \"$@\"", input, KORVEXCTL_PATH, "--dir", dir.path()};
    shell.insert(shell.end(), args.begin(), args.end());
    Result r;
    // Each run may take up to 30 seconds before RunProgram gives up on it.
    r.exit = test::RunProgram("/bin/sh", shell, 30s, &r.output);
    return r;
  }

  // Reads the row through the daemon's own SEL_Account statement in the SQLite dialect, with the
  // name as its parameter, so the test sees the account the way the login would. This works only
  // for the SQLite file; the server tests check through their own connection instead.
  ResultSet Account(const std::string& name) {
    SqliteDatabase db(dir.File("korvex.db"), clock);
    return db.Select(StatementText(StatementId::SEL_Account, Dialect::Sqlite, ""), {name});
  }
};

TEST_F(KorvexctlTest, DemoDatabaseServesTheDaemonsRegistry) {
  Result r = Ctl({"init-db", "--demo"});
  ASSERT_EQ(r.exit, 0) << r.output;
  // A second init-db must refuse the existing file with exit 1 rather than overwrite it.
  r = Ctl({"init-db"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.output, HasSubstr("korvexctl: database " + dir.File("korvex.db") + " already exists"));

  EXPECT_EQ(Ctl({"world", "add", "2", "Beta", "s2:10.0.0.1; 1.2.3.4", "--port", "7778", "--test"}).exit, 0);
  EXPECT_EQ(Ctl({"world", "add", "3", "Gamma", "5.6.7.8"}).exit, 0);
  // A world id already in use is refused, even with a different name and address.
  r = Ctl({"world", "add", "2", "Again", "1.1.1.1"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.output, HasSubstr("world 2 already exists"));
  // World 3 goes away, so only the demo world 1 and world 2 are left for the registry below.
  EXPECT_EQ(Ctl({"world", "remove", "3"}).exit, 0);
  r = Ctl({"world", "remove", "3"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.output, HasSubstr("no world 3"));
  r = Ctl({"world", "list"});
  // World 1 with port 7777 was made by --demo.
  EXPECT_THAT(r.output, HasSubstr("1\tDemo\t127.0.0.1\t127.0.0.1\t7777\t0\n"));
  EXPECT_THAT(r.output, HasSubstr("2\tBeta\ts2:10.0.0.1; 1.2.3.4\t10.0.0.1,1.2.3.4\t7778\t16\n"));

  // Default TSettings resolve the connection to the program directory's korvex.db. The query layer
  // and registry then load the servers exactly as the daemon would.
  OperatorView view;
  EventLog log(clock, view);
  TSettings settings;
  QueryLayer db(clock, log, settings.SlowQuery);
  db.Configure(MakeDatabase(ResolveDbConnection(settings, dir.path()), clock));
  ASSERT_TRUE(db.SetServerTable("server"));
  WorldRegistry registry(db, settings, log);
  registry.LoadServers(true);
  // Two entries are expected: world 3 was removed, and the registry keeps the order 1, 2 shown by
  // the list.
  ASSERT_EQ(registry.GameServers.size(), 2u);
  EXPECT_EQ(registry.GameServers[0].Port, 7777);
  EXPECT_EQ(FormatServerAddr(registry.GameServers[0].Addr), "127.0.0.1");
  EXPECT_TRUE(registry.GameServers[1].Test);
}

// A program directory without settings starts as a new site: argon2id and the
// limiters on, and the list files there (empty) for the daemon's first start.
// One that has settings or lists keeps them.
TEST_F(KorvexctlTest, InitDbStartsANewSiteSecureWithItsListFiles) {
  // With no Korvex.ini present, init-db writes one before it creates the database.
  Result r = Ctl({"init-db"});
  ASSERT_EQ(r.exit, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("wrote " + dir.File("Korvex.ini") + ": passwords are stored as argon2id"));
  TSettings site;
  // An empty result from ReadSettingsFile is taken to mean the written file reads without
  // complaint.
  EXPECT_TRUE(ReadSettingsFile(dir.File("Korvex.ini"), site).empty());
  EXPECT_TRUE(site.Argon2id && site.AntiBrute && site.AntiBruteIP);
  // Masking with perms::all leaves only the mode bits, which must be owner read and write alone
  // (0600).
  EXPECT_EQ(std::filesystem::status(dir.File("Korvex.ini")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
      << "settings hold passwords";
  // Each of the four list files must exist and be zero bytes long.
  for (const char* list : {"Black_IPs.txt", "Black_hKeys.txt", "White_IDs.txt", "Test_IDs.txt"}) {
    ASSERT_TRUE(std::filesystem::exists(dir.File(list))) << list;
    EXPECT_EQ(std::filesystem::file_size(dir.File(list)), 0u) << list;
  }
  ASSERT_EQ(Ctl({"account", "add", "alice"}, "Secret1\n").exit, 0);
  // The hash parameters m=19456,t=2,p=1 come from the settings init-db just wrote, not from the
  // cheap test costs.
  EXPECT_EQ(Account("alice").AsText("pwhash").rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u);

  // With the database gone, init-db runs again on a directory that already has its own settings
  // and a nonempty black list.
  std::filesystem::remove(dir.File("korvex.db"));
  dir.Write("Korvex.ini", "[adv]\nsha1=1\n");
  dir.Write("Black_IPs.txt", "10.0.0.*\n");
  r = Ctl({"init-db", "--demo"});
  ASSERT_EQ(r.exit, 0) << r.output;
  // No "wrote" line appears, so neither file was touched, as the two reads below confirm.
  EXPECT_THAT(r.output, ::testing::Not(HasSubstr("wrote")));
  EXPECT_EQ(dir.Read("Korvex.ini"), "[adv]\nsha1=1\n");
  EXPECT_EQ(dir.Read("Black_IPs.txt"), "10.0.0.*\n");
  // This site's settings choose sha1 and leave argon2id off, so the demo account gets no argon2id
  // hash.
  EXPECT_EQ(Account("demo").AsText("pwhash"), "") << "stored as the site's own settings say";
}

TEST_F(KorvexctlTest, StoredPasswordTakesTheFormTheSettingsSelect) {
  struct Case {
    std::string ini;
    bool salted;
    bool argon2id = false;
  };
  // The first case is an empty file, which means the compiled defaults. The last case turns on a
  // salt and argon2id together, and argon2id must win: salted is false there.
  const Case cases[] = {{"", false},
                        {"[adv]\nmd5simple=1\n", false},
                        {"[adv]\nsha1=1\n", false},
                        {"[adv]\nmd5simple=1\nsha1=1\n", false},
                        {"[ext]\nmd5password=Salt42\n", true},
                        {std::string("[ext]\nmd5password=Salt42\n") + kCheapArgon2id, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    // Each case starts on a new database, so the previous case's alice row does not clash with the
    // next add.
    std::filesystem::remove(dir.File("korvex.db"));
    dir.Write("Korvex.ini", c.ini);
    TSettings settings;
    // The test reads the same settings so that SelectPasswordScheme tells it which legacy form
    // korvexctl should have stored.
    ReadSettingsFile(dir.File("Korvex.ini"), settings);
    ASSERT_EQ(Ctl({"init-db"}).exit, 0);
    // The trailing newline ends the input and is not part of the password: the typed bytes below
    // are the 7 letters alone.
    const Result r = Ctl({"account", "add", "alice"}, "Secret1\n");
    ASSERT_EQ(r.exit, 0) << r.output;

    const Bytes typed{'S', 'e', 'c', 'r', 'e', 't', '1'};
    ResultSet row = Account("alice");
    ASSERT_EQ(row.RowCount(), 1u);
    if (c.argon2id) {
      // m=7168 and t=1 match Argon2Memory and Argon2Passes in kCheapArgon2id, so the hash uses the
      // site's own costs.
      EXPECT_EQ(row.AsText("pwhash").rfind("$argon2id$v=19$m=7168,t=1,p=1$", 0), 0u) << row.AsText("pwhash");
      EXPECT_EQ(VerifyArgon2id(row.AsText("pwhash"), typed).outcome, Argon2Verdict::Match);
      // Four zero bytes in the password column mean no legacy form is stored beside another form.
      EXPECT_EQ(row.AsBytes("password"), (Bytes{0, 0, 0, 0})) << "no older form beside it";
      EXPECT_EQ(row.AsText("md5password"), "");
    } else if (c.salted) {
      EXPECT_EQ(row.AsText("md5password"), Md5Password(typed, "Salt42"));
      EXPECT_EQ(row.AsBytes("password"), (Bytes{0, 0, 0, 0}));
    } else {
      EXPECT_EQ(row.AsBytes("password"), EncryptPassword(typed, SelectPasswordScheme(settings)));
      EXPECT_EQ(row.AsText("md5password"), "");
    }
    if (!c.argon2id) {
      EXPECT_EQ(row.AsText("pwhash"), "");
    }
    // Every case must store pay_stat as 1.
    EXPECT_EQ(row.AsInteger("pay_stat"), 1);

    // A CR LF ending is stripped just like LF, so the stored password is the 5 bytes of "Other".
    ASSERT_EQ(Ctl({"account", "passwd", "alice"}, "Other\r\n").exit, 0);
    const Bytes other{'O', 't', 'h', 'e', 'r'};
    row = Account("alice");
    if (c.argon2id) {
      EXPECT_EQ(VerifyArgon2id(row.AsText("pwhash"), other).outcome, Argon2Verdict::Match);
    } else if (c.salted) {
      EXPECT_EQ(row.AsText("md5password"), Md5Password(other, "Salt42"));
    } else {
      EXPECT_EQ(row.AsBytes("password"), EncryptPassword(other, SelectPasswordScheme(settings)));
    }
  }

  // Set with argon2id off again, a password must not leave the argon2id hash
  // in place: it would still decide the login.
  dir.Write("Korvex.ini", "");
  // After the loop, alice still carries the last case's argon2id hash. Empty settings then select
  // the legacy scheme.
  ASSERT_EQ(Ctl({"account", "passwd", "alice"}, "Third\n").exit, 0);
  const ResultSet row = Account("alice");
  EXPECT_EQ(row.AsText("pwhash"), "");
  // PasswordScheme::Legacy is what the empty settings select.
  EXPECT_EQ(row.AsBytes("password"), EncryptPassword(Bytes{'T', 'h', 'i', 'r', 'd'}, PasswordScheme::Legacy));
}

// A database made before the argon2id column: the older forms go on working,
// argon2id waits for upgrade-db, and the list counts the forms once it can.
TEST_F(KorvexctlTest, UpgradeDbAddsTheArgon2idColumnToAnOlderDatabase) {
  // An empty file stands for a site on the compiled defaults, which have argon2id off. That lets
  // init-db and the first add work on the older table.
  dir.Write("Korvex.ini", "");  // an older site, on the compiled defaults
  ASSERT_EQ(Ctl({"init-db"}).exit, 0);
  {
    // The block closes this connection before korvexctl opens the file again.
    SqliteDatabase db(dir.File("korvex.db"), clock);
    db.Execute("ALTER TABLE user_auth DROP COLUMN pwhash", {});
  }
  // Adding an account without the pwhash column still succeeds while argon2id is off.
  ASSERT_EQ(Ctl({"account", "add", "old"}, "pw\n").exit, 0);
  Result r = Ctl({"account", "list"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_THAT(r.output, HasSubstr("password forms not counted: the database has no column user_auth.pwhash "
                                  "(korvexctl upgrade-db adds it)"));

  // Once argon2id is on, both add and passwd must stop with exit 1 rather than store a form the
  // table cannot hold.
  dir.Write("Korvex.ini", kCheapArgon2id);
  r = Ctl({"account", "add", "new"}, "pw\n");
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.output, HasSubstr("[password] Argon2id is on, but the database has no column user_auth.pwhash "
                                  "(korvexctl upgrade-db adds it)"));
  EXPECT_EQ(Ctl({"account", "passwd", "old"}, "pw\n").exit, 1);

  r = Ctl({"upgrade-db"});
  ASSERT_EQ(r.exit, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("added user_auth.pwhash to " + dir.File("korvex.db")));
  // upgrade-db can run repeatedly: a second run exits 0 and only reports the column.
  r = Ctl({"upgrade-db"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_THAT(r.output, HasSubstr("the database has user_auth.pwhash already"));

  ASSERT_EQ(Ctl({"account", "add", "new"}, "pw\n").exit, 0);
  // The "old" account was stored in the legacy form, so the list below counts one argon2id account
  // and one legacy account.
  EXPECT_EQ(Account("old").AsText("pwhash"), "") << "existing rows get the empty default";
  EXPECT_EQ(Account("new").AsText("pwhash").rfind("$argon2id$", 0), 0u);
  r = Ctl({"account", "list"});
  EXPECT_THAT(r.output, HasSubstr("password form\taccounts\nargon2id\t1\nlegacy\t1\n"));

  // An ODBC engine with the PostgreSQL dialect is not upgraded in place; the output points to the
  // SQL script instead.
  dir.Write("Korvex.ini", "[db]\nEngine=odbc\nDialect=postgresql\n");
  EXPECT_THAT(Ctl({"upgrade-db"}).output, HasSubstr("upgrade-db changes SQLite databases; for a server run "
                                                    "schema/upgrades/argon2id-postgresql.sql there"));
}

TEST_F(KorvexctlTest, RefusesWhatTheLoginCouldNotUse) {
  ASSERT_EQ(Ctl({"init-db"}).exit, 0);
  ASSERT_EQ(Ctl({"account", "add", "alice"}, "pw\n").exit, 0);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  };
  // Each case must exit 1 with its message. Both a quote and byte 0xE9 show up as "?" in the
  // echoed name. "abcdefghijklmno" is 15 characters, one over the limit. The 17-digit password is
  // one byte over 16. "\n" gives an empty password, while "" gives no input at all.
  const Case cases[] = {
      {{"account", "add", "alice"}, "pw\n", "account alice already exists"},
      {{"account", "add", "Bob"}, "pw\n", "account names are lower case: use [bob]"},
      {{"account", "add", "b'ob"}, "pw\n", "account name [b?ob] holds characters"},
      {{"account", "add", "b\xe9ob"}, "pw\n", "account name [b?ob] holds characters"},
      {{"account", "add", "b ob"}, "pw\n", "account names cannot hold blanks"},
      {{"account", "add", "abcdefghijklmno"}, "pw\n", "at most 14 characters"},
      {{"account", "add", "bob"}, "12345678901234567\n", "passwords are at most 16 bytes long"},
      {{"account", "add", "bob"}, "\n", "the password is empty"},
      {{"account", "add", "bob"}, "", "no password given"},
      {{"account", "passwd", "nobody"}, "pw\n", "no account nobody"},
      {{"account", "block", "nobody"}, "", "no account nobody"},
      {{"account", "unblock", "nobody"}, "", "no account nobody"},
      {{"world", "add", "256", "W", "1.1.1.1"}, "", "world ids are 1 to 255"},
      {{"world", "add", "5", "W'", "1.1.1.1"}, "", "world name [W?]"},
  };
  for (const Case& c : cases) {
    const Result r = Ctl(c.args, c.input);
    EXPECT_EQ(r.exit, 1) << c.args[1] << " " << c.args[2];
    EXPECT_THAT(r.output, HasSubstr(c.message)) << c.args[1] << " " << c.args[2];
  }
  // None of the refused adds left a bob account behind, and alice, made before the cases, is
  // unchanged.
  const Result list = Ctl({"account", "list"});
  EXPECT_EQ(list.exit, 0);
  EXPECT_THAT(list.output, ::testing::Not(HasSubstr("bob")));
  EXPECT_EQ(Account("alice").AsText("account"), "alice");
}

TEST_F(KorvexctlTest, BlockAndUnblockSetTheFlagTheLoginReads) {
  ASSERT_EQ(Ctl({"init-db"}).exit, 0);
  ASSERT_EQ(Ctl({"account", "add", "alice"}, "pw\n").exit, 0);
  ASSERT_EQ(Ctl({"account", "block", "alice"}).exit, 0);
  // block_flag is the column the test reads back; the list line below must reflect the block too.
  EXPECT_EQ(Account("alice").AsInteger("block_flag"), 1);
  EXPECT_THAT(Ctl({"account", "list"}).output, HasSubstr("1\talice\t1\t1\t0\t"));
  ASSERT_EQ(Ctl({"account", "unblock", "alice"}).exit, 0);
  // Unblock returns the flag to 0.
  EXPECT_EQ(Account("alice").AsInteger("block_flag"), 0);
}

TEST_F(KorvexctlTest, MissingDatabaseIsNamedNotCreated) {
  const Result r = Ctl({"account", "list"});
  EXPECT_EQ(r.exit, 1);
  // account list names the missing file, and the check below shows it did not create one.
  EXPECT_THAT(r.output, HasSubstr("Database file not found: " + dir.File("korvex.db")));
  EXPECT_FALSE(dir.Exists("korvex.db"));
  // On an ODBC engine, init-db creates nothing and points to the script for that server.
  dir.Write("Korvex.ini", "[db]\nEngine=odbc\n");
  EXPECT_THAT(Ctl({"init-db"}).output,
              HasSubstr("init-db creates SQLite databases, and the schema on [db] Engine=postgresql or mariadb; for this "
                        "server run schema/mssql.sql"));
}

// korvexctl on a database server whose [db] section is `ini`, shown as
// `shownAs`: the schema, the demo, accounts and worlds; the count of world
// rows afterwards.
int64_t RunOnServer(KorvexctlTest& t, const std::string& ini, const std::string& shownAs, Database& check) {
  // A call to init-db --demo must report the server it set up and mask the connection's password
  // as "password=***".
  t.dir.Write("Korvex.ini", ini);
  Result r = t.Ctl({"init-db", "--demo"});
  EXPECT_EQ(r.exit, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("created the schema in " + shownAs));
  EXPECT_THAT(r.output, HasSubstr("password=***"));
  EXPECT_THAT(r.output, HasSubstr("and the account demo, password "));
  // A second init-db fails because the schema already exists, just as it does for the SQLite file.
  EXPECT_NE(t.Ctl({"init-db"}).exit, 0) << "the schema is there already";
  EXPECT_EQ(t.Ctl({"account", "add", "alice"}, "pw\n").exit, 0);
  EXPECT_EQ(t.Ctl({"account", "block", "alice"}).exit, 0);
  // Blocking an account that is already blocked must still find it and exit 0.
  r = t.Ctl({"account", "block", "alice"});
  EXPECT_EQ(r.exit, 0) << "blocking a blocked account finds it: " << r.output;
  EXPECT_EQ(t.Ctl({"world", "add", "2", "Second", "127.0.0.1"}).exit, 0);
  r = t.Ctl({"account", "list"});
  EXPECT_THAT(r.output, HasSubstr("alice"));
  EXPECT_THAT(r.output, HasSubstr("demo"));
  // The count is read through the caller's own connection. The demo world plus world 2 make the 2
  // the callers expect.
  return check.Select("SELECT COUNT(*) FROM server", {}).AsIntegerAt(0);
}

// On the native PostgreSQL engine (a schema of the test's own in the cluster
// of KORVEX_PG_CONNINFO).
TEST_F(KorvexctlTest, WorksOnTheNativePostgresqlEngine) {
  const char* base = std::getenv("KORVEX_PG_CONNINFO");
  if (!base || !*base) GTEST_SKIP() << "KORVEX_PG_CONNINFO is not set: no PostgreSQL tests";
  // The schema name includes the process id, so runs of the test in parallel on one cluster use
  // separate schemas.
  const std::string schema = "korvex_ctl" + std::to_string(getpid());
  PgDatabase admin(base);
  // Removes a schema left by an earlier run with the same process id.
  admin.Execute("DROP SCHEMA IF EXISTS " + schema + " CASCADE", {});
  admin.Execute("CREATE SCHEMA " + schema, {});
  // The search_path option makes both korvexctl and the check connection work inside the test's
  // schema.
  const std::string conninfo = std::string(base) + " options='-c search_path=" + schema + "'";
  PgDatabase check(conninfo);
  EXPECT_EQ(RunOnServer(*this, "[db]\nEngine=postgresql\nConnectionString=" + conninfo + "\n", "PostgreSQL (libpq)",
                        check),
            2);
  // The checks above are EXPECTs, so this drop runs even when one of them fails.
  admin.Execute("DROP SCHEMA " + schema + " CASCADE", {});
}

// On MariaDB (an empty database of the test's own on the server of KORVEX_MARIADB).
TEST_F(KorvexctlTest, WorksOnMariadb) {
  test::MariaTestDatabase server;
  if (!server.Ready()) GTEST_SKIP() << test::MariaTestDatabase::kSkipReason;
  // Drops these tables and the korvex_login function ahead of init-db, which must create the
  // schema anew and would otherwise fail on the existing schema.
  server.Admin().ExecuteScript(
      "DROP TABLE user_auth, user_account, server, user_count, korvex_log, korvex_batch_mark; "
      "DROP FUNCTION korvex_login");
  EXPECT_EQ(RunOnServer(*this, server.SettingsSection(), "MariaDB/MySQL", server.Admin()), 2);
}

}  // namespace
}  // namespace korvex
