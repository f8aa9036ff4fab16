// The Korvex.ini key table and the texts it renders: the print-out and the example file.
#include "base/settings_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.h"

namespace korvex {
namespace {

using T = SettingType;
using R = SettingRule;
using S = Secrecy;
using A = Apply;

// Gives each [cheats] row an accessor bound to one element of CheatWeight: N is fixed per
// instantiation, so Cheat<3> returns the address of CheatWeight[3] in whatever record it is
// handed. The rows use 1 through 15 only; element 0 has no row, so no file value or reload ever
// touches it and it keeps the record's initial 0.
template <int N>
SettingField Cheat(TSettings& s) {
  return &s.CheatWeight[N];
}

// Each row's accessor is a lambda without captures that returns a pointer to one member of the
// record passed in, so the same row reads or writes the running record, a fresh read or a snapshot
// alike. The member may be a path into a nested struct, as AntiBruteAccount.Interval. The
// pointer's type picks the SettingField alternative that Store, ApplyRule, CopyField and
// RawValueText dispatch on.
#define KORVEX_FIELD(member) [](TSettings& s) -> SettingField { return &s.member; }

// Row order matters: ApplySettings walks the rows in this order, so [ext] guard is set before the
// [guard] Mode rule reads it; SettingsAsRead and TableNames::ids hold one entry per row by
// position; and both printed forms group sections by first appearance. Each row's type must match
// its member (Flag bool, Integer or Byte int, Word32 uint32_t, Real double, Text string), or
// std::get throws. The default text is parsed by Store exactly like a file value. The trailing
// columns, a fallback section and key and Integer bounds, are given only on rows that use them.
const SettingDef kTable[] = {
    {"Main", "ServerPort", T::Integer, "2104", R::None, KORVEX_FIELD(ServerPort), S::Plain, A::Restart,
     "TCP port for world servers"},
    {"Main", "ServerExPort", T::Integer, "2106", R::None, KORVEX_FIELD(ServerExPort), S::Plain, A::Restart,
     "TCP port for game clients"},
    {"Main", "ListenAddress", T::Text, "0.0.0.0", R::None, KORVEX_FIELD(ListenAddress), S::Plain, A::Restart,
     "IPv4 address both ports listen on; 0.0.0.0 is every local address"},
    {"Main", "BlowfishKey", T::Text, kDefaultBlowfishKey, R::None, KORVEX_FIELD(BlowfishKey), S::Secret, A::Restart,
     "static Blowfish key of the client protocol: 32 hex digits (blanks and line breaks allowed)"},
    {"Main", "Title", T::Text, "", R::Sanitize, KORVEX_FIELD(Title), S::Plain, A::Live,
     "suffix of the window caption (first 50 characters, trimmed)"},
    {"admin", "password", T::Text, "", R::None, KORVEX_FIELD(AdminPassword), S::Secret, A::Live,
     "administrator password accepted for any account; empty disables it"},
    {"admin", "ip", T::Text, "*", R::None, KORVEX_FIELD(AdminIp), S::Plain, A::Live,
     "comma-separated address masks from which the administrator password is accepted"},
    {"ext", "mask", T::Flag, "0", R::None, KORVEX_FIELD(ExtMask), S::Plain, A::Live,
     "enforce the per-account address mask column"},
    {"ext", "hbind", T::Flag, "0", R::None, KORVEX_FIELD(ExtHbind), S::Plain, A::Live,
     "enforce the per-account hardware-key binding column"},
    {"ext", "guard", T::Flag, "0", R::None, KORVEX_FIELD(ExtGuard), S::Plain, A::Restart,
     "guard reports, hardware-key lists and cheater handling"},
    {"ext", "ExecLogin", T::Flag, "0", R::None, KORVEX_FIELD(ExecLogin), S::Plain, A::Live,
     "run the login stored procedure during the account check"},
    {"ext", "md5password", T::Text, "", R::ZeroIsEmpty, KORVEX_FIELD(Md5Password), S::Secret, A::Live,
     "key text of the md5-password scheme; empty or 0 turns the scheme off"},
    {"adv", "eula", T::Flag, "1", R::None, KORVEX_FIELD(Eula), S::Plain, A::Restart,
     "login dialogue with the separate login-confirmation step"},
    {"adv", "test", T::Flag, "0", R::None, KORVEX_FIELD(Test), S::Plain, A::Live,
     "test mode: only accounts of Test_IDs.txt may log in"},
    {"adv", "TestServers", T::Text, "", R::TestServerList, KORVEX_FIELD(TestServers), S::Plain, A::Live,
     "comma-separated world-server ids treated as test servers"},
    {"adv", "C4", T::Flag, "0", R::None, KORVEX_FIELD(C4), S::Plain, A::Restart,
     "client variant with a plain Init packet; also lifts the 16-byte rule on BlowfishKey"},
    {"adv", "C1Msg", T::Flag, "1", R::None, KORVEX_FIELD(C1Msg), S::Plain, A::Restart,
     "with C4 on, log refused connections of the oldest client variant"},
    {"adv", "proxy", T::Text, "", R::None, KORVEX_FIELD(Proxy), S::Plain, A::Live,
     "comma-separated address masks of trusted front proxies"},
    {"adv", "MaxConnectionsPerIP", T::Integer, "3", R::None, KORVEX_FIELD(MaxConnectionsPerIP), S::Plain, A::Live,
     "limit of simultaneous client connections per address"},
    {"adv",
     "MaxClients",
     T::Integer,
     "4096",
     R::None,
     KORVEX_FIELD(MaxClients),
     S::Plain,
     A::Restart,
     "client connections held at a time: distant players hold theirs for several round trips, so a login wave "
     "of a few thousand needs a few thousand; each takes an open file (the daemon raises its limit as far as "
     "allowed)",
     nullptr,
     nullptr,
     {1, 65536}},
    {"adv",
     "MaxWorldServers",
     T::Integer,
     "32",
     R::None,
     KORVEX_FIELD(MaxWorldServers),
     S::Plain,
     A::Restart,
     "world-server connections held at a time (worlds and fronts)",
     nullptr,
     nullptr,
     {1, 1024}},
    {"adv",
     "ListenBacklog",
     T::Integer,
     "1024",
     R::None,
     KORVEX_FIELD(ListenBacklog),
     S::Plain,
     A::Restart,
     "connections each port holds while they wait to be accepted (a login wave's burst of connects); the kernel "
     "caps it at net.core.somaxconn",
     nullptr,
     nullptr,
     {1, 4096}},
    {"adv",
     "ReplyWait",
     T::Integer,
     "15",
     R::None,
     KORVEX_FIELD(ReplyWait),
     S::Plain,
     A::Live,
     "seconds a client may wait for an answer the daemon owes it (an account check, a write to commit, a "
     "world's answer) before it is refused",
     nullptr,
     nullptr,
     {1, 300}},
    {"adv",
     "StopWait",
     T::Integer,
     "30",
     R::None,
     KORVEX_FIELD(StopWait),
     S::Plain,
     A::Live,
     "seconds a stop may take for the database writes still queued, the last 5 of them left for the statement "
     "then running; what is not written by then is logged by statement and count. Keep it below the service "
     "manager's stop timeout (TimeoutStopSec=45 in the shipped unit)",
     nullptr,
     nullptr,
     {6, 40}},
    {"adv", "antidos", T::Flag, "0", R::None, KORVEX_FIELD(AntiDos), S::Plain, A::Restart, "allow the anti-DOS mode"},
    {"adv", "AntiBrute", T::Flag, "0", R::None, KORVEX_FIELD(AntiBrute), S::Plain, A::Live,
     "failed-attempt limiter per account"},
    {"adv", "AntiBruteIP", T::Flag, "0", R::None, KORVEX_FIELD(AntiBruteIP), S::Plain, A::Live,
     "failed-attempt limiter per address"},
    {"adv", "md5simple", T::Flag, "0", R::None, KORVEX_FIELD(Md5Simple), S::Plain, A::Live,
     "password digest scheme: plain MD5 (wins over sha1)"},
    {"adv", "sha1", T::Flag, "0", R::None, KORVEX_FIELD(Sha1), S::Plain, A::Live,
     "password digest scheme: SHA-1 (turned off when md5simple is on)"},
    {"adv", "LRKey", T::Flag, "0", R::None, KORVEX_FIELD(LRKey), S::Plain, A::Restart,
     "login request carries the hardware key in an extra block"},
    {"adv", "GameProxyMasterStatus", T::Flag, "1", R::None, KORVEX_FIELD(GameProxyMasterStatus), S::Plain, A::Live,
     "resolve world servers that have a master server"},
    {"adv", "LRKeyInit", T::Byte, "0x5A", R::None, KORVEX_FIELD(LRKeyInit), S::Plain, A::Restart,
     "agreed with the guard module: constant of the start value of the LRKey unscrambling key"},
    {"adv", "LRKeyStepEven", T::Byte, "0x13", R::None, KORVEX_FIELD(LRKeyStepEven), S::Plain, A::Restart,
     "agreed with the guard module: LRKey key increment after a byte at an even offset"},
    {"adv", "LRKeyStepOdd", T::Byte, "0x2B", R::None, KORVEX_FIELD(LRKeyStepOdd), S::Plain, A::Restart,
     "agreed with the guard module: LRKey key increment after a byte at an odd offset"},
    {"ZarnJ", "IP", T::Text, "", R::AddressMasks, KORVEX_FIELD(ZarnIp), S::Plain, A::Restart,
     "address masks of emulator-dialect world servers; 1/true all, 0/false or empty none; "
     "when empty, [Main] ZarnJ is read",
     "Main", "ZarnJ"},
    {"ZarnJ", "Protocol", T::Integer, "259", R::None, KORVEX_FIELD(ZarnProtocol), S::Plain, A::Restart,
     "protocol revision of the emulator dialect"},
    {"ZarnJ", "FixedPorts", T::Flag, "1", R::None, KORVEX_FIELD(ZarnFixedPorts), S::Plain, A::Restart,
     "emulator dialect option: fixed ports"},
    {"ZarnJ", "InitialKey", T::Text, kDefaultZarnInitialKey, R::None, KORVEX_FIELD(ZarnInitialKey), S::Secret,
     A::Restart, "initial link key the emulator-dialect world servers are built with"},
    {"mssql", "user", T::Text, "sa", R::None, KORVEX_FIELD(MssqlUser), S::Plain, A::Restart, "database login"},
    {"mssql", "password", T::Text, "", R::None, KORVEX_FIELD(MssqlPassword), S::Secret, A::Restart,
     "database password"},
    {"mssql", "server", T::Text, "", R::None, KORVEX_FIELD(MssqlServer), S::Plain, A::Restart,
     "database server; empty means 127.0.0.1, and without [db] Engine the embedded SQLite"},
    {"mssql", "database", T::Text, "zarndb", R::None, KORVEX_FIELD(MssqlDatabase), S::Plain, A::Restart,
     "database name"},
    {"mssql", "SlowQuery", T::Integer, "100", R::None, KORVEX_FIELD(SlowQuery), S::Plain, A::Live,
     "slow-statement threshold in milliseconds"},
    {"db", "Engine", T::Text, "", R::None, KORVEX_FIELD(DbEngine), S::Plain, A::Restart,
     "database engine: sqlite, postgresql (libpq), mariadb (or mysql) or odbc; empty means odbc when [mssql] server is given, else sqlite"},
    {"db", "Path", T::Text, "korvex.db", R::None, KORVEX_FIELD(DbPath), S::Plain, A::Restart,
     "SQLite database file, relative to the program directory"},
    {"db", "Dialect", T::Text, "mssql", R::None, KORVEX_FIELD(DbDialect), S::Plain, A::Restart,
     "SQL dialect behind ODBC: mssql or postgresql"},
    {"db", "ConnectionString", T::Text, "", R::None, KORVEX_FIELD(DbConnectionString), S::Secret, A::Restart,
     "postgresql: libpq connection string (key=value or URI); mariadb: host=;port=;socket=;user=;password=;database=; odbc: ODBC connection string, empty builds one from [mssql]"},
    {"db",
     "Workers",
     T::Integer,
     "2",
     R::None,
     KORVEX_FIELD(DbWorkers),
     S::Plain,
     A::Restart,
     "threads that decrypt login requests, read accounts and check passwords, each with a connection of its own",
     nullptr,
     nullptr,
     {1, 64}},
    {"db",
     "WorkQueue",
     T::Integer,
     "16384",
     R::None,
     KORVEX_FIELD(DbWorkQueue),
     S::Plain,
     A::Restart,
     "account checks and reads waiting for a worker at most, a bound on memory (a login beyond it is refused at "
     "once); below it a login is refused as busy only when the workers could not answer it in time",
     nullptr,
     nullptr,
     {1, 65536}},
    {"tables", "server", T::Text, "", R::TableName, KORVEX_FIELD(ServerTable), S::Plain, A::Restart,
     "name of the world-server table; empty means server"},
    {"password", "Argon2id", T::Flag, "0", R::None, KORVEX_FIELD(Argon2id), S::Plain, A::Restart,
     "store passwords in the argon2id form: korvexctl writes it, and each older form is replaced at the player's "
     "next correct login (needs the column user_auth.pwhash: korvexctl upgrade-db)"},
    {"password",
     "Argon2Memory",
     T::Integer,
     "19456",
     R::None,
     KORVEX_FIELD(Argon2MemoryKiB),
     S::Plain,
     A::Restart,
     "argon2id memory in KiB per hash; each database worker holds at most one hash at a time",
     nullptr,
     nullptr,
     {kArgon2MinMemoryKiB, kArgon2MaxMemoryKiB}},
    {"password",
     "Argon2Passes",
     T::Integer,
     "2",
     R::None,
     KORVEX_FIELD(Argon2Passes),
     S::Plain,
     A::Restart,
     "argon2id passes over that memory; stored hashes below the memory or passes set here are hashed anew at the "
     "next correct login",
     nullptr,
     nullptr,
     {1, kArgon2MaxPasses}},
    {"password",
     "Argon2CheckLimit",
     T::Integer,
     "4",
     R::None,
     KORVEX_FIELD(Argon2CheckLimit),
     S::Plain,
     A::Live,
     "a stored argon2id hash may ask for at most this many times the memory x passes set above; one asking for "
     "more is refused without being computed, so no row can hold a worker longer (raise it for hashes made "
     "by another tool at a higher cost)",
     nullptr,
     nullptr,
     {1, kArgon2MaxCheckLimit}},
    {"guard", "ClientCRC", T::Text, "", R::None, KORVEX_FIELD(ClientCRC), S::Plain, A::Live,
     "reference value of the client integrity check"},
    {"guard", "GuardCRC", T::Text, "", R::None, KORVEX_FIELD(GuardCRC), S::Plain, A::Live,
     "reference value of the guard integrity check"},
    {"guard", "TraderCRC", T::Text, "", R::None, KORVEX_FIELD(TraderCRC), S::Plain, A::Live,
     "reference value of the trader client integrity check"},
    {"guard", "TraderAdv", T::Integer, "0", R::None, KORVEX_FIELD(TraderAdv), S::Plain, A::Live, "trader access rule"},
    {"guard", "Mode", T::Integer, "0", R::GuardModeClamp, KORVEX_FIELD(GuardMode), S::Plain, A::Restart,
     "guard policy mode 0..2 (outside that range 0 when the guard is on); 2 shows Hot hKeys"},
    {"guard", "MaxWin", T::Integer, "0", R::None, KORVEX_FIELD(MaxWin), S::Plain, A::Live,
     "window limit per hardware key"},
    {"guard", "hMaxWin", T::Flag, "0", R::None, KORVEX_FIELD(HMaxWin), S::Plain, A::Live, "window-limit option"},
    {"guard", "cheaters", T::Integer, "0", R::None, KORVEX_FIELD(Cheaters), S::Plain, A::Restart,
     "cheat-count threshold at which accounts are listed and blocked; 0 off"},
    {"guard", "autoban", T::Integer, "0", R::MinutesToSeconds, KORVEX_FIELD(AutobanSeconds), S::Plain, A::Restart,
     "period of the automatic Block all in minutes (at least 60); 0 off"},
    {"guard", "HotToBlack", T::Flag, "0", R::None, KORVEX_FIELD(HotToBlack), S::Plain, A::Live, "hot-list option"},
    {"guard", "OldWithoutClient", T::Flag, "0", R::None, KORVEX_FIELD(OldWithoutClient), S::Plain, A::Live,
     "guard-report option"},
    {"guard", "Key", T::Text, "KrVx", R::None, KORVEX_FIELD(GuardKey), S::Secret, A::Restart,
     "agreed with the guard module: its first 4 bytes are the Twofish key of guard reports"},
    {"guard", "ReportMagic", T::Word32, "0x4B525658", R::None, KORVEX_FIELD(ReportMagic), S::Plain, A::Restart,
     "agreed with the guard module: check word D of a guard report"},
    {"guard", "TraderKey", T::Word32, "0x5A3C96", R::None, KORVEX_FIELD(TraderKey), S::Plain, A::Restart,
     "agreed with the guard module: 24-bit constant of the trader token"},
    {"log", "auth", T::Flag, "1", R::None, KORVEX_FIELD(LogAuth), S::Plain, A::Live,
     "write auth/<date>.txt in the log directory (login outcomes)"},
    {"log", "guard", T::Flag, "1", R::None, KORVEX_FIELD(LogGuard), S::Plain, A::Live,
     "write guard/<date>.txt in the log directory (guard reports)"},
    {"log", "all", T::Flag, "0", R::None, KORVEX_FIELD(LogAll), S::Plain, A::Live,
     "write all/<date>.txt in the log directory (every line)"},
    {"log", "db", T::Flag, "0", R::None, KORVEX_FIELD(LogDb), S::Plain, A::Live,
     "record each play grant in the database log table"},
    {"log",
     "KeepDays",
     T::Integer,
     "30",
     R::None,
     KORVEX_FIELD(LogKeepDays),
     S::Plain,
     A::Live,
     "days of log files kept: at the first line of each day the day files older than this are deleted; "
     "0 keeps every file",
     nullptr,
     nullptr,
     {0, 366}},
    {"AntiBrute", "Interval", T::Integer, "60", R::None, KORVEX_FIELD(AntiBruteAccount.Interval), S::Plain, A::Live,
     "per-account limiter: window in seconds"},
    {"AntiBrute", "Penalty", T::Integer, "180", R::None, KORVEX_FIELD(AntiBruteAccount.Penalty), S::Plain, A::Live,
     "per-account limiter: lock-out in seconds"},
    {"AntiBrute", "MaxAttempts", T::Integer, "5", R::None, KORVEX_FIELD(AntiBruteAccount.MaxAttempts), S::Plain,
     A::Live, "per-account limiter: failures allowed in the window"},
    {"AntiBruteIP", "Interval", T::Integer, "60", R::None, KORVEX_FIELD(AntiBruteAddress.Interval), S::Plain, A::Live,
     "per-address limiter: window in seconds"},
    {"AntiBruteIP", "Penalty", T::Integer, "180", R::None, KORVEX_FIELD(AntiBruteAddress.Penalty), S::Plain, A::Live,
     "per-address limiter: lock-out in seconds"},
    {"AntiBruteIP", "MaxAttempts", T::Integer, "5", R::None, KORVEX_FIELD(AntiBruteAddress.MaxAttempts), S::Plain,
     A::Live, "per-address limiter: failures allowed in the window"},
    {"Online", "Multiplier", T::Real, "1", R::None, KORVEX_FIELD(Multiplier), S::Plain, A::Live,
     "factor applied to user counts reported by world servers"},
    {"Online", "UserCount", T::Integer, "0", R::MinutesToSeconds, KORVEX_FIELD(UserCountSeconds), S::Plain, A::Live,
     "period of the user-count statistics rows in minutes; 0 off"},
    {"Online", "Interval", T::Integer, "30", R::None, KORVEX_FIELD(OnlineInterval), S::Plain, A::Live,
     "period of the online-count refresh in seconds; 0 off"},
    {"adv", "AutoReloadFiles", T::Flag, "0", R::None, KORVEX_FIELD(AutoReloadFiles), S::Plain, A::Live,
     "reload the list files every 90 seconds"},
    {"adv", "AutoReloadServers", T::Integer, "0", R::ReloadPeriod, KORVEX_FIELD(AutoReloadServers), S::Plain, A::Live,
     "reload the world-server registry every so many seconds; 1 means 90; 0 off"},
    {"metrics",
     "Port",
     T::Integer,
     "0",
     R::None,
     KORVEX_FIELD(MetricsPort),
     S::Plain,
     A::Live,
     "TCP port of the HTTP endpoint that serves /metrics to Prometheus; 0 keeps it off",
     nullptr,
     nullptr,
     {0, 65535}},
    {"metrics", "Address", T::Text, "127.0.0.1", R::None, KORVEX_FIELD(MetricsAddress), S::Plain, A::Live,
     "IPv4 address the metrics endpoint listens on; 0.0.0.0 is every local address"},
    {"standby", "Enabled", T::Flag, "0", R::None, KORVEX_FIELD(StandbyEnabled), S::Plain, A::Restart,
     "standby mode: the daemon serves only while it holds a lock in the database (PostgreSQL only), and waits as "
     "a standby otherwise; two daemons with the same settings then take turns"},
    {"standby", "LockName", T::Text, "korvex", R::None, KORVEX_FIELD(StandbyLockName), S::Plain, A::Restart,
     "name the lock's key is derived from: daemons with the same name on one database take turns, others do not "
     "meet"},
    {"standby",
     "FenceMs",
     T::Integer,
     "3000",
     R::None,
     KORVEX_FIELD(StandbyFenceMs),
     S::Plain,
     A::Restart,
     "the active stops serving when it has not shown for this long that it still holds the lock, and a daemon "
     "that takes the lock waits this long before it serves; the server drops a silent lock session later than "
     "this (its keepalives are set from it)",
     nullptr,
     nullptr,
     {1000, 60000}},
    {"standby",
     "DrainSeconds",
     T::Integer,
     "20",
     R::None,
     KORVEX_FIELD(StandbyDrainSeconds),
     S::Plain,
     A::Live,
     "korvexctl ctl step-down waits this long at most for the client dialogues in flight before it lets go of the "
     "lock",
     nullptr,
     nullptr,
     {1, 25}},
    {"cheats", "1", T::Integer, "1", R::None, Cheat<1>, S::Plain, A::Live, "weight of cheat kind 1"},
    {"cheats", "2", T::Integer, "1", R::None, Cheat<2>, S::Plain, A::Live, "weight of cheat kind 2"},
    {"cheats", "3", T::Integer, "1", R::None, Cheat<3>, S::Plain, A::Live, "weight of cheat kind 3"},
    {"cheats", "4", T::Integer, "1", R::None, Cheat<4>, S::Plain, A::Live, "weight of cheat kind 4"},
    {"cheats", "5", T::Integer, "1", R::None, Cheat<5>, S::Plain, A::Live, "weight of cheat kind 5"},
    {"cheats", "6", T::Integer, "1", R::None, Cheat<6>, S::Plain, A::Live, "weight of cheat kind 6"},
    {"cheats", "7", T::Integer, "1", R::None, Cheat<7>, S::Plain, A::Live, "weight of cheat kind 7"},
    {"cheats", "8", T::Integer, "1", R::None, Cheat<8>, S::Plain, A::Live, "weight of cheat kind 8"},
    {"cheats", "9", T::Integer, "1", R::None, Cheat<9>, S::Plain, A::Live, "weight of cheat kind 9"},
    {"cheats", "10", T::Integer, "1", R::None, Cheat<10>, S::Plain, A::Live, "weight of cheat kind 10"},
    {"cheats", "11", T::Integer, "1", R::None, Cheat<11>, S::Plain, A::Live, "weight of cheat kind 11"},
    {"cheats", "12", T::Integer, "1", R::None, Cheat<12>, S::Plain, A::Live, "weight of cheat kind 12"},
    {"cheats", "13", T::Integer, "1", R::None, Cheat<13>, S::Plain, A::Live, "weight of cheat kind 13"},
    {"cheats", "14", T::Integer, "1", R::None, Cheat<14>, S::Plain, A::Live, "weight of cheat kind 14"},
    {"cheats", "15", T::Integer, "1", R::None, Cheat<15>, S::Plain, A::Live, "weight of cheat kind 15"},
};

#undef KORVEX_FIELD

// Sections in the order they first appear; each is spelt one way in the table.
// Worked out once, as the table never changes.
const std::vector<std::vector<const SettingDef*>>& GroupBySection() {
  // Built on the first call and kept, as a function-local static whose first construction the
  // language makes thread-safe. Sections match ignoring case but print with the spelling of their
  // first row. A section that comes back later in the table joins its first group: the [adv] rows
  // AutoReloadFiles and AutoReloadServers, which stand after [Online], print right after [adv]
  // LRKeyStepOdd and before [ZarnJ].
  static const std::vector<std::vector<const SettingDef*>> groups = [] {
    std::vector<std::vector<const SettingDef*>> grouped;
    for (const SettingDef& def : kTable) {
      // A linear search over the groups found so far, run once for each of the table's rows; the
      // table has seventeen sections. [AntiBrute] as a section and [adv] AntiBrute as a key never
      // meet here, because only section names are compared.
      auto it = std::find_if(grouped.begin(), grouped.end(),
                             [&](const auto& g) { return ToLower(g.front()->section) == ToLower(def.section); });
      if (it == grouped.end()) {
        // A group is created with its first row, so every group's front() exists, which the
        // comparison above and the callers' header lines rely on.
        grouped.push_back({&def});
      } else {
        it->push_back(&def);
      }
    }
    return grouped;
  }();
  return groups;
}

// Renders the member behind a row in the form Store reads back, so a printed, snapshot or compared
// value round-trips through the reader. Integer and Byte rows both hold an int, so the pointer
// type alone cannot tell them apart; the last choice below looks at def.type at run time.
std::string RawValueText(TSettings& settings, const SettingDef& def) {
  return std::visit(
      [&](auto* p) -> std::string {
        using V = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return *p;
        } else if constexpr (std::is_same_v<V, bool>) {
          // "1" and "0" rather than true and false, which ParseDecimal would refuse.
          return *p ? "1" : "0";
        } else if constexpr (std::is_same_v<V, double>) {
          // fmt's "{}" gives the shortest text that reads back to the same double: 1.0 prints "1"
          // and 1.5 prints "1.5", both accepted by ParseReal.
          return fmt::format("{}", *p);
        } else if constexpr (std::is_same_v<V, uint32_t>) {
          // Upper-case hex without padding: a TraderKey of 0x5A3C96 prints "0x5A3C96", which
          // ParseUnsigned reads back as hexadecimal.
          return fmt::format("0x{:X}", *p);
        } else if (def.type == SettingType::Byte) {
          return fmt::format("0x{:02X}", *p);
        } else {
          // Integer rows in decimal with their sign, the form ParseDecimal reads.
          return std::to_string(*p);
        }
      },
      def.field(settings));
}

}  // namespace

// The span covers the static array, which lives for the whole program, so row pointers kept in a
// SettingsDelta or in GroupBySection's groups stay valid. Its order is the position index used by
// SettingsAsRead and the reader's TableNames::ids.
std::span<const SettingDef> SettingsTable() { return kTable; }

// SnapshotSettings and ApplyReloadedSettings pass reveal as true, so reloads compare secrets by
// their real text while print-outs can mask them.
std::string SettingValueText(const TSettings& settings, const SettingDef& def, bool reveal) {
  // The accessor hands out a writable pointer; it is only read here.
  std::string text = RawValueText(const_cast<TSettings&>(settings), def);
  // Only a non-empty secret is masked: an unset AdminPassword prints empty, a set one "(hidden)",
  // so the print-out still shows whether a secret is configured.
  if (def.secrecy == Secrecy::Secret && !reveal && !text.empty()) return "(hidden)";
  return text;
}

// Appends the bounds and the restart remark to the table's text: MaxWorldServers gives
// "world-server connections held at a time (worlds and fronts) (1 to 1024); a change needs a
// restart". Live rows and rows without bounds get no addition.
std::string SettingDescription(const SettingDef& def) {
  std::string text = def.description;
  if (def.bounds.Limits()) text += fmt::format(" ({} to {})", def.bounds.min, def.bounds.max);
  if (def.apply == Apply::Restart) text += "; a change needs a restart";
  return text;
}

// Uses the table's spelling, not the file's, e.g. "[db] Engine"; SettingNames joins such names
// with ", ".
std::string SettingName(const SettingDef& def) { return fmt::format("[{}] {}", def.section, def.key); }

// One "[section]" header per group, then one "key = value" line per row in table order. Each value
// goes through SettingValueText with its default reveal argument and then SanitizeText.
std::string FormatSettings(const TSettings& settings) {
  std::string out;
  for (const auto& group : GroupBySection()) {
    // The header uses the spelling of the group's first row.
    out += fmt::format("[{}]\n", group.front()->section);
    for (const SettingDef* def : group) {
      // Values come from the file: keep control bytes off the operator's terminal.
      out += fmt::format("{} = {}\n", def->key, SanitizeText(SettingValueText(settings, *def)));
    }
  }
  return out;
}

// The plain example: every key with its compiled default and no "new sites" lines.
std::string RenderIniExample() { return RenderIniExample({}); }

// Each row is written as a "; description" line followed by "key=value". A choice replaces the
// value of the row whose section and key it names, both compared ignoring case, and a comment
// above gives its reason and the compiled default. The first matching choice counts; a choice that
// names no row writes nothing.
std::string RenderIniExample(std::span<const SettingChoice> choices) {
  // These lines restate rules that IniFile::Parse and ApplySettings keep: whole-line comments
  // only, indented continuation, the first of two equal keys counts, a non-numeric integer takes
  // the default. A change to the reader should be mirrored here.
  std::string out =
      "; Korvex.ini: the settings of korvexd, read at start-up. A reload (SIGHUP: systemctl reload\n"
      "; korvexd, or korvexctl ctl reload) reads it again and applies every key whose change does not\n"
      "; need a restart; the log names the keys that do.\n"
      "; Sections and keys ignore case. A missing key, or an integer that is not a number, takes the\n"
      "; default shown here. Flags are integers: 0 is off, anything else is on. A key present with an\n"
      "; empty value is empty. Only whole lines starting with ';' or '#' are comments. An indented line\n"
      "; without '=' continues the value above it on a new line (useful for long BlowfishKey values).\n"
      "; When a key appears twice the first value counts.\n";
  // Only output built with choices carries this paragraph; the plain example never mentions new
  // sites.
  if (!choices.empty()) {
    out +=
        "; Written for a new site: the keys marked \"new sites\" differ from the compiled default, which\n"
        "; stays for the settings files of sites that ran before; Korvex.ini.example lists every default.\n";
  }
  for (const auto& group : GroupBySection()) {
    // The leading line feed puts a blank line before every section header, the first one included,
    // after the header comment.
    out += fmt::format("\n[{}]\n", group.front()->section);
    for (const SettingDef* def : group) {
      // A linear search of the choices for every row; choices are matched on both section and key,
      // so a key name alone never matches.
      const auto chosen = std::find_if(choices.begin(), choices.end(), [def](const SettingChoice& c) {
        return ToLower(c.section) == ToLower(def->section) && ToLower(c.key) == ToLower(def->key);
      });
      // The description carries the bounds and restart remark, so the example tells the range and
      // whether a reload applies the key.
      out += fmt::format("; {}\n", SettingDescription(*def));
      if (chosen == choices.end()) {
        // The default goes out exactly as the table holds it, e.g. "LRKeyInit=0x5A", the same text
        // ApplySettings stores when the key is missing, so a file written from this example reads
        // back to the compiled defaults.
        out += fmt::format("{}={}\n", def->key, def->defaultText);
      } else {
        // The compiled default is shown even when empty, as "(default )", so a reader sees what
        // the chosen value replaces.
        out += fmt::format("; new sites: {} (default {})\n{}={}\n", chosen->why, def->defaultText, def->key,
                           chosen->value);
      }
    }
  }
  return out;
}

}  // namespace korvex
