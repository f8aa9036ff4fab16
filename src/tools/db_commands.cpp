// The account and world administration behind korvexctl. Every value reaches
// the database as a bound parameter; names are checked before they are stored.
#include "tools/db_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>

#include "base/new_site_settings.h"
#include "base/random.h"
#include "base/settings_reader.h"
#include "base/text.h"
#include "db/maria_database.h"
#include "db/pg_database.h"
#include "db/sql_date_time.h"
#include "db/sqlite_database.h"
#include "schema_mariadb.h"
#include "schema_postgresql.h"
#include "guard/list_files.h"
#include "schema_sqlite.h"
#include "tools/db_access.h"
#include "tools/password_admin.h"
#include "tools/tool_layout.h"
#include "world/server_addr.h"

namespace korvex {

namespace {

using S = StatementId;
constexpr size_t kMaxAccountLength = 14;  // the login request's account field

// The form the daemon logs in with: trimmed, lower case, nothing SanitizeText changes.
void CheckAccountName(const std::string& name) {
  if (name.empty()) throw ToolError("the account name is empty");
  // SanitizeText serves as a test here. Any change it would make means the name holds something
  // the login cannot carry, and the message shows the sanitized form.
  if (SanitizeText(name) != name) {
    throw ToolError("account name [" + SanitizeText(name) +
                    "] holds characters the login cannot carry (quotes, control or non-ASCII characters)");
  }
  if (name.find_first_of(" \t") != std::string::npos) throw ToolError("account names cannot hold blanks");
  // Mixed case is refused, not folded, and the message suggests the lower-case spelling. For
  // example, Alice is refused with [alice].
  if (ToLower(name) != name) throw ToolError("account names are lower case: use [" + ToLower(name) + "]");
  // Length is counted in bytes. Non-ASCII names were already refused above, per that message, so
  // bytes and characters agree.
  if (name.size() > kMaxAccountLength) throw ToolError("account names are at most 14 characters long");
}

// Only whether the statement returns any row is looked at, never the values.
bool HasRows(Database& db, const ToolContext& ctx, S id, const DbParams& params) {
  return !db.Select(ToolStatement(ctx, db, id), params).IsEmpty();
}

// The demo account's password: drawn, never built in, and kept owner-only in
// the program directory for `korvexctl probe --password-file`.
constexpr const char* kDemoAccount = "demo";
constexpr const char* kDemoPasswordFile = "demo-password";

std::string DrawPassword() {
  // The alphabet leaves out l, o, I, O, 0 and 1, so a printed password cannot be misread. That
  // leaves 56 symbols.
  static constexpr std::string_view kAlphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  CsprngRandom random;
  std::string password;
  // Each of the twelve characters indexes the alphabet through CsprngRandom::Below, with the
  // alphabet size as bound.
  for (int i = 0; i < 12; ++i) password += kAlphabet[random.Below(static_cast<uint32_t>(kAlphabet.size()))];
  return password;
}

void WriteOwnerOnly(const std::string& path, const std::string& text) {
  // Mode 0600 applies only when the file is created. O_TRUNC on an existing file keeps whatever
  // permissions it already had.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
  // A short write counts as failure. The descriptor is closed before throwing so it is not leaked.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) throw ToolError("cannot write " + path);
}

// The demo world 1 at 127.0.0.1:7777 and the account demo, its password drawn
// and left for the operator in the program directory; what it made, for the
// operator's eyes.
std::string AddDemo(Database& db, ToolContext& ctx, Dialect dialect) {
  // The demo world goes into the table named server with kind 0, an ordinary world; WorldAdd uses
  // 16 for test worlds.
  db.Execute(StatementText(S::INS_Server, dialect, "server"),
             {int64_t{1}, std::string("Demo"), std::string("127.0.0.1"), std::string("127.0.0.1"), int64_t{7777},
              int64_t{0}});
  const std::string password = DrawPassword();
  // The account is stored in the forms the current settings ask for. The password is written to
  // the file only after the insert succeeded.
  InsertAccount(db, ctx, kDemoAccount, NewPasswordForms(ctx.settings, password));
  WriteOwnerOnly(ctx.programDir + kDemoPasswordFile, password + "\n");
  return std::string("the demo world 1 at 127.0.0.1:7777\nand the account ") + kDemoAccount + ", password " +
         password + " (also in " + ctx.programDir + kDemoPasswordFile + ")\n";
}

// The schema in the database the native engine reaches, which must not have it yet.
void InitPostgresDb(ToolContext& ctx, const DbConnection& connection, bool demo) {
  PgDatabase db(connection.connectionString);
  // Only user_auth in the connection's current schema counts. A table of that name in another
  // schema does not stop init.
  const ResultSet existing = db.Select(
      "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema() AND table_name = ?",
      {std::string("user_auth")});
  if (existing.AsIntegerAt(0) > 0) throw ToolError("the database already has the table user_auth");
  // The whole script runs in one transaction, so on PostgreSQL a failing statement leaves none of
  // the schema behind.
  db.ExecuteScript(std::string("BEGIN;\n") + kPostgresqlSchema + "\nCOMMIT;");
  const std::string where = DescribeConnection(connection);
  if (demo) {
    std::cout << "created the schema in " << where << " with " << AddDemo(db, ctx, Dialect::Postgresql);
    return;
  }
  std::cout << "created the schema in " << where << '\n';
}

// The same on MariaDB/MySQL. Its DDL commits statement by statement: a
// failure part way leaves the tables made so far, and says so.
void InitMariaDb(ToolContext& ctx, const DbConnection& connection, bool demo) {
  MariaDatabase db(connection.connectionString);
  const ResultSet existing = db.Select(
      "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = ?",
      {std::string("user_auth")});
  if (existing.AsIntegerAt(0) > 0) throw ToolError("the database already has the table user_auth");
  try {
    // The script is not wrapped in BEGIN/COMMIT, unlike the PostgreSQL and SQLite paths. A DbError
    // is rethrown as a ToolError carrying the hint about leftover tables.
    db.ExecuteScript(kMariadbSchema);
  } catch (const DbError& e) {
    throw ToolError(std::string(e.what()) + " (the tables made before it are left in place: drop them to start again)");
  }
  const std::string where = DescribeConnection(connection);
  if (demo) {
    std::cout << "created the schema in " << where << " with " << AddDemo(db, ctx, Dialect::Mariadb);
    return;
  }
  std::cout << "created the schema in " << where << '\n';
}

// A program directory of a source build without settings gets those of a new
// site (the package ships its own in /etc/korvex); the account written next
// is then stored as they say. Returns the file written, or nothing.
std::optional<std::string> WriteNewSiteSettings(ToolContext& ctx) {
  // Nothing is written for an installed layout, or when a Korvex.ini is already present, even an
  // empty one.
  if (ctx.installed || std::filesystem::exists(ctx.configFile)) return std::nullopt;
  WriteOwnerOnly(ctx.configFile, RenderNewSiteIni());
  // The new file is read back into ctx.settings, so the schema's demo account is hashed under the
  // new site's password policy.
  for (const std::string& note : ReadSettingsFile(ctx.configFile, ctx.settings)) {
    std::cerr << "korvexctl: " << note << '\n';
  }
  std::cout << "wrote " << ctx.configFile
            << ": passwords are stored as argon2id and the failed-attempt limiters are on (its comments say why)\n";
  return ctx.configFile;
}

// Empty list files where none are, so the daemon's first start finds each
// (a file that goes missing later is still reported). Never replaces one.
void CreateListFiles(const ToolContext& ctx) {
  for (const char* name : {kBlackIpsFile, kBlackHKeysFile, kWhiteIdsFile, kTestIdsFile}) {
    const std::string path = ctx.programDir + name;
    // O_EXCL makes creation fail with EEXIST when a file is already there. That case is skipped,
    // and any other error aborts the init.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
    } else if (errno != EEXIST) {
      throw ToolError("cannot create " + path + ": " + std::strerror(errno));
    }
  }
}

void InitDb(ToolContext& ctx, bool demo) {
  const DbConnection connection = ResolveDbConnection(ctx.settings, ctx.programDir);
  if (!connection.error.empty()) throw ToolError(connection.error);
  // Engines are tried in order: libpq, then MariaDB, then ODBC, which is refused. Only the
  // remaining SQLite path creates a database file itself.
  if (connection.libpq) {
    InitPostgresDb(ctx, connection, demo);
    return;
  }
  if (connection.mariadb) {
    InitMariaDb(ctx, connection, demo);
    return;
  }
  if (connection.odbc) {
    throw ToolError("init-db creates SQLite databases, and the schema on [db] Engine=postgresql or mariadb; for this server run "
                    "schema/" +
                    std::string(DialectName(connection.dialect)) + ".sql there");
  }
  // An existing file, even an empty one, is refused, so init never opens or changes a database
  // that is already there.
  if (std::filesystem::exists(connection.sqlitePath)) {
    throw ToolError("database " + connection.sqlitePath + " already exists");
  }
  // Settings are written before the database is created, so the demo account follows them. The
  // catch below removes both again if a later step throws.
  const std::optional<std::string> settingsWritten = WriteNewSiteSettings(ctx);
  SqliteDatabase db(connection.sqlitePath, ctx.clock, SqliteDatabase::OpenMode::Create);
  try {
    db.ExecuteScript(std::string("BEGIN;\n") + kSqliteSchema + "\nCOMMIT;");
    CreateListFiles(ctx);
    if (demo) {
      std::cout << "created " << connection.sqlitePath << " with " << AddDemo(db, ctx, Dialect::Sqlite);
      return;
    }
  } catch (...) {
    // The catch covers a ToolError from the list files or the demo account as well as database
    // errors. The database is closed before its file is removed.
    db.Close();
    std::filesystem::remove(connection.sqlitePath);
    if (settingsWritten) std::filesystem::remove(*settingsWritten);
    throw;
  }
  std::cout << "created " << connection.sqlitePath << '\n';
}

void AccountAdd(ToolContext& ctx, const std::string& name) {
  CheckAccountName(name);
  auto db = OpenToolDatabase(ctx);
  // Both tables are checked, so a name already present in either one is refused.
  if (HasRows(*db, ctx, S::SEL_AuthByName, {name}) || HasRows(*db, ctx, S::SEL_AccountByName, {name})) {
    throw ToolError("account " + name + " already exists");
  }
  // The password is asked for only after the name passed every check and the database opened, so a
  // rejected name wastes no typing.
  InsertAccount(*db, ctx, name, AskNewPassword(ctx.settings));
  std::cout << "account " << name << " added\n";
}

void AccountPasswd(ToolContext& ctx, const std::string& name) {
  CheckAccountName(name);
  auto db = OpenToolDatabase(ctx);
  if (!HasRows(*db, ctx, S::SEL_AuthByName, {name})) throw ToolError("no account " + name);
  // Called before the password prompt, so a database lacking pwhash while Argon2id is on fails
  // before anything is typed.
  const bool column = UsePwhashColumn(*db, ctx);
  const StoredForms stored = AskNewPassword(ctx.settings);
  // Every form is written: a password set without argon2id must not leave an
  // older argon2id hash in place, which would still decide.
  if (column) {
    db->Execute(ToolStatement(ctx, *db, S::UPD_AuthForms), {stored.password, stored.md5password, stored.pwhash, name});
  } else {
    db->Execute(ToolStatement(ctx, *db, S::UPD_AuthPassword), {stored.password, stored.md5password, name});
  }
  std::cout << "password of " << name << " changed\n";
}

void AccountBlock(ToolContext& ctx, const std::string& name, bool block) {
  CheckAccountName(name);
  auto db = OpenToolDatabase(ctx);
  // The affected-row count of the UPDATE doubles as the existence check. Zero rows means no
  // account by that name.
  if (db->Execute(ToolStatement(ctx, *db, S::UPD_BlockAccount), {int64_t{block ? 1 : 0}, name}) == 0) {
    throw ToolError("no account " + name);
  }
  std::cout << "account " << name << (block ? " blocked\n" : " unblocked\n");
}

void AccountList(ToolContext& ctx) {
  auto db = OpenToolDatabase(ctx);
  ResultSet rows = db->Select(ToolStatement(ctx, *db, S::SEL_AccountList), {});
  std::cout << "uid\taccount\tpay_stat\tblock_flag\tblock_flag2\tlast_login\tlast_ip\n";
  for (; !rows.Eof(); rows.Next()) {
    // A zero date-time stands for an account that never logged in, and prints as -.
    const LocalDateTime last = rows.AsDateTime("last_login");
    // Stored text columns are printed in sanitized form.
    std::cout << rows.AsInteger("uid") << '\t' << SanitizeText(rows.AsText("account")) << '\t'
              << rows.AsInteger("pay_stat") << '\t' << rows.AsInteger("block_flag") << '\t'
              << rows.AsInteger("block_flag2") << '\t' << (IsZeroDateTime(last) ? "-" : FormatDateTime(last)) << '\t'
              << SanitizeText(rows.AsText("last_ip")) << '\n';
  }
  // The counts of password forms follow the account table, after a blank line.
  PrintPasswordForms(*db, ctx, std::cout);
}

struct WorldOptions {
  int id = 0;
  std::string name;
  std::string ip;
  std::string innerIp;
  // Used when --port is not given.
  int port = 7777;
  bool test = false;
};

void WorldAdd(ToolContext& ctx, const WorldOptions& w) {
  if (w.id < 1 || w.id > 255) throw ToolError("world ids are 1 to 255");
  if (w.port < 1 || w.port > 65535) throw ToolError("ports are 1 to 65535");
  if (w.name.empty() || SanitizeText(w.name) != w.name) {
    throw ToolError("world name [" + SanitizeText(w.name) +
                    "] is empty or holds quotes, control or non-ASCII characters");
  }
  // Empty addresses pass this check; only text that SanitizeText would alter is refused.
  if (SanitizeText(w.ip) != w.ip || SanitizeText(w.innerIp) != w.innerIp) {
    throw ToolError("addresses hold characters no address list has");
  }
  // By default the world server may connect from any address its clients are given.
  std::string innerIp = w.innerIp;
  if (innerIp.empty()) {
    for (const TServerAddrPart& part : ParseServerAddr(w.ip)) {
      for (uint32_t addr : part.Addrs) {
        const std::string text = AddrToText(addr);
        if (("," + innerIp + ",").find("," + text + ",") == std::string::npos)
          innerIp += (innerIp.empty() ? "" : ",") + text;
      }
    }
  }
  auto db = OpenToolDatabase(ctx);
  // The id is looked up first, so a duplicate gets its own message instead of whatever the insert
  // would report.
  if (HasRows(*db, ctx, S::SEL_ServerById, {int64_t{w.id}})) {
    throw ToolError("world " + std::to_string(w.id) + " already exists");
  }
  db->Execute(ToolStatement(ctx, *db, S::INS_Server),
              {int64_t{w.id}, w.name, w.ip, innerIp, int64_t{w.port}, int64_t{w.test ? 16 : 0}});
  // The printed list is the client list as re-formatted by the parser, which may differ from the
  // text typed.
  std::cout << "world " << w.id << " added: clients get [" << FormatServerAddr(ParseServerAddr(w.ip)) << "]\n";
}

void WorldList(ToolContext& ctx) {
  auto db = OpenToolDatabase(ctx);
  ResultSet rows = db->Select(ToolStatement(ctx, *db, S::SEL_Servers), {});
  std::cout << "id\tname\tip\tinner_ip\tport\tkind\n";
  for (; !rows.Eof(); rows.Next()) {
    std::cout << rows.AsInteger("id") << '\t' << SanitizeText(rows.AsText("name")) << '\t'
              << SanitizeText(rows.AsText("ip")) << '\t' << SanitizeText(rows.AsText("inner_ip")) << '\t'
              << rows.AsInteger("port") << '\t' << rows.AsInteger("kind") << '\n';
  }
}

void WorldRemove(ToolContext& ctx, int id) {
  auto db = OpenToolDatabase(ctx);
  // Zero affected rows means the id was not there.
  if (db->Execute(ToolStatement(ctx, *db, S::DEL_Server), {int64_t{id}}) == 0) {
    throw ToolError("no world " + std::to_string(id));
  }
  std::cout << "world " << id << " removed\n";
}

// Runs one command with the settings of the program directory; every failure
// becomes one line on standard error and exit code 1.
void Run(const std::string& dir, int& exitCode, const std::function<void(ToolContext&)>& body) {
  try {
    // The context is built inside the try, so a failing EnterLayout or settings read also becomes
    // one line and exit code 1.
    ToolContext ctx;
    LoadToolSettings(ctx, EnterLayout(dir), std::cerr);
    body(ctx);
    // exitCode becomes 0 only once body has returned without throwing.
    exitCode = 0;
  } catch (const std::exception& e) {
    std::cerr << "korvexctl: " << e.what() << '\n';
    exitCode = 1;
  }
}

}  // namespace

void RegisterDbCommands(CLI::App& app, const std::string& dir, int& exitCode) {
  // Option targets are held in shared_ptrs that the callbacks copy. They must outlive this
  // function, because parsing fills them and the callbacks run after it returns.
  auto demo = std::make_shared<bool>(false);
  CLI::App* init = app.add_subcommand("init-db", "Create the SQLite database with its tables");
  init->add_flag("--demo", *demo,
                 "Add one world, id 1, at 127.0.0.1 port 7777, and the account demo with a drawn password "
                 "(printed, and kept in demo-password in the program directory)");
  init->callback([&dir, &exitCode, demo] { Run(dir, exitCode, [&](ToolContext& c) { InitDb(c, *demo); }); });
  // upgrade-db takes no options, so UpgradeDb is handed straight to Run.
  app.add_subcommand("upgrade-db", "Add what a SQLite database made by an older korvexctl lacks (user_auth.pwhash)")
      ->callback([&dir, &exitCode] { Run(dir, exitCode, UpgradeDb); });

  CLI::App* account = app.add_subcommand("account", "Game accounts");
  account->require_subcommand(1);
  auto name = std::make_shared<std::string>();
  const auto withName = [&](const char* sub, const char* help,
                            std::function<void(ToolContext&, const std::string&)> f) {
    CLI::App* cmd = account->add_subcommand(sub, help);
    // add, passwd, block and unblock share one NAME string. require_subcommand(1) lets exactly one
    // of them run, so they never clash.
    cmd->add_option("NAME", *name, "Account name")->required();
    // *name is read only when the callback fires, after parsing has stored the NAME argument.
    cmd->callback([&dir, &exitCode, name, f] { Run(dir, exitCode, [&](ToolContext& c) { f(c, *name); }); });
  };
  withName("add", "Add an account; the password is read from the terminal or standard input", AccountAdd);
  withName("passwd", "Set an account's password", AccountPasswd);
  withName("block", "Block an account", [](ToolContext& c, const std::string& n) { AccountBlock(c, n, true); });
  withName("unblock", "Unblock an account", [](ToolContext& c, const std::string& n) { AccountBlock(c, n, false); });
  account->add_subcommand("list", "List the accounts")->callback([&dir, &exitCode] {
    Run(dir, exitCode, AccountList);
  });

  CLI::App* world = app.add_subcommand("world", "World servers");
  world->require_subcommand(1);
  // One WorldOptions holds the add arguments. Its defaults, port 7777 and not a test world, stand
  // when a flag is absent.
  auto w = std::make_shared<WorldOptions>();
  CLI::App* add = world->add_subcommand("add", "Add a world server");
  add->add_option("ID", w->id, "World id, 1 to 255")->required();
  add->add_option("NAME", w->name, "Display name")->required();
  add->add_option("IP", w->ip, "Client-facing address list, e.g. 1.2.3.4 or 10.*:10.0.0.1; 1.2.3.4")->required();
  add->add_option("--inner-ip", w->innerIp,
                  "Masks of the addresses the world server connects from (default: the addresses of IP)");
  add->add_option("--port", w->port, "Client-facing port (default 7777)");
  add->add_flag("--test", w->test, "A test world, shown to testers only");
  add->callback([&dir, &exitCode, w] { Run(dir, exitCode, [&](ToolContext& c) { WorldAdd(c, *w); }); });
  world->add_subcommand("list", "List the world servers")->callback([&dir, &exitCode] {
    Run(dir, exitCode, WorldList);
  });
  auto removeId = std::make_shared<int>(0);
  CLI::App* remove = world->add_subcommand("remove", "Remove a world server");
  remove->add_option("ID", *removeId, "World id")->required();
  remove->callback(
      [&dir, &exitCode, removeId] { Run(dir, exitCode, [&](ToolContext& c) { WorldRemove(c, *removeId); }); });
}

}  // namespace korvex
