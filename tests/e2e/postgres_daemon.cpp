// The PostgreSQL daemon fixture.
#include "postgres_daemon.h"

#include <cstdlib>
#include <thread>

#include "db/maria_database.h"
#include "db/pg_database.h"
#include "support/maria_private_server.h"
#include "emulated_world.h"
#include "world/link_messages.h"

namespace korvex::test {

using namespace std::chrono_literals;

// Either server is chosen by serverKind, which must be set first. GTEST_SKIP and ASSERT only leave
// this function, so callers check IsSkipped() and HasFatalFailure() before going on.
void PostgresDaemon::StartDaemon(const std::string& settings, PgEngine engine) {
  std::string schema;
  if (serverKind == ServerKind::Mariadb) {
    const char* wanted = std::getenv("KORVEX_MARIADB");
    if (!wanted || !*wanted) GTEST_SKIP() << "KORVEX_MARIADB is not set: no MariaDB tests";
    cluster = std::make_unique<MariaServer>();
    ASSERT_TRUE(cluster->Ready()) << cluster->Failure();
    schema = cluster->LoadSchema();
  } else {
    const char* wanted = std::getenv("KORVEX_PG_ODBC");
    if (!wanted || !*wanted) GTEST_SKIP() << "KORVEX_PG_ODBC is not set: no PostgreSQL tests";
    auto pg = std::make_unique<PgCluster>();
    ASSERT_TRUE(pg->Ready()) << pg->Failure();
    schema = LoadSchemaForDaemon(*pg, engine);
    // The cluster is moved into the member only after LoadSchemaForDaemon has used it through *pg.
    cluster = std::move(pg);
  }
  // The schema text is the database part of the settings. It goes into Korvex.ini for the ctl
  // commands below and is also the prefix of the daemon's start settings, so both reach the same
  // server.
  std::string dbSettings = schema + "[log]\ndb=1\n";
  // The rewrite runs before the file is written, so the ctl commands and the daemon both see the
  // changed settings.
  if (rewriteSettings) dbSettings = rewriteSettings(dbSettings);
  program.Dir().Write("Korvex.ini", dbSettings);
  ASSERT_TRUE(program.Ctl({"world", "add", "1", "Emulated", "127.0.0.1"})) << program.CtlOutput();
  for (const char* account : {"alice", "bob", "carol"}) ASSERT_TRUE(program.AddAccount(account, kPassword));
  ASSERT_TRUE(program.Start(dbSettings + "[ZarnJ]\nIP=127.0.0.1\n" + settings)) << program.Failure();
  world = ConnectEmulatedWorld(program.WorldPort(), kWorld, random, kWaitMs);
  ASSERT_TRUE(world) << program.Daemon().Output();
  checker = NewSession();
}

std::unique_ptr<Database> PostgresDaemon::NewSession() const { return cluster->NewSession(); }

void PostgresDaemon::LockAccountTables(Database& session) const {
  // On MariaDB the early return keeps the PostgreSQL statement from running.
  if (auto* maria = dynamic_cast<MariaDatabase*>(&session)) {
    // A table lock is what holds up MariaDB's reads (row locks hold up writes only).
    maria->ExecuteScript("LOCK TABLES user_auth WRITE, user_account WRITE");
    return;
  }
  session.Execute("LOCK TABLE user_auth, user_account IN ACCESS EXCLUSIVE MODE", {});
}

// grants counts play keys the client was given, even when a later world step fails.
bool PostgresDaemon::Play(const std::string& account) {
  try {
    client::LoginClient c = program.NewClient();
    c.Handshake();
    const client::LoginAnswer login = c.Login(account, kPassword);
    if (!login.ok) return false;
    c.RequestServerList(login.ok->uid, login.ok->sessionId);
    const client::PlayAnswer play = c.RequestPlay(login.ok->uid, login.ok->sessionId, kWorld);
    if (!play.ok) return false;
    ++grants;
    c.Connection().Close();
    // The answer count is taken before the send, so PumpUntil waits for this request's answer and
    // not an earlier one.
    const size_t answered = world->Protocol().KeyAnswers().size();
    world->Send(ZarnPlayerAuthRequest(account, static_cast<int32_t>(play.ok->playKey),
                                      static_cast<int32_t>(login.ok->uid), static_cast<int32_t>(login.ok->sessionId)));
    if (!world->PumpUntil([answered](const WorldSimProtocol& p) { return p.KeyAnswers().size() > answered; },
                          kWaitMs)) {
      return false;
    }
    world->Send(ZarnPlayersInGame({account}));
    // The world's verdict on the key is the second member of the newest answer.
    return world->Protocol().KeyAnswers().back().second;
  } catch (const std::exception& e) {
    ADD_FAILURE() << account << ": " << e.what();
    return false;
  }
}

bool PostgresDaemon::LoginPasses(const std::string& account) {
  try {
    client::LoginClient c = program.NewClient();
    c.Handshake();
    return c.Login(account, kPassword).ok.has_value();
  } catch (const std::exception&) {
    return false;
  }
}

// A DbError closes checker and gives nullopt, so RowBecomes keeps polling instead of failing.
std::optional<bool> PostgresDaemon::Online(const std::string& account) {
  try {
    const ResultSet row = checker->Select(
        "SELECT CASE WHEN last_login > last_logout THEN 1 ELSE 0 END AS online FROM user_account WHERE account = ?", {account});
    if (row.RowCount() != 1) return std::nullopt;
    return row.AsInteger("online") != 0;
  } catch (const DbError&) {
    checker->Close();
    return std::nullopt;
  }
}

// This polls every 50 ms for up to 10 s. A nullopt never equals an engaged optional, so an
// unreadable row counts as not yet changed.
bool PostgresDaemon::RowBecomes(const std::string& account, bool online) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Online(account) == std::optional<bool>(online)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The query is expected to yield a single integer, such as a COUNT(*).
int64_t PostgresDaemon::Count(const std::string& sql) { return checker->Select(sql, {}).AsIntegerAt(0); }

}  // namespace korvex::test
