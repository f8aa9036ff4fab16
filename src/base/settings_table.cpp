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

template <int N>
SettingField Cheat(TSettings& s) {
  return &s.CheatWeight[N];
}

#define KORVEX_FIELD(member) [](TSettings& s) -> SettingField { return &s.member; }

const SettingDef kTable[] = {
    {"Main", "ServerPort", T::Integer, "2104", R::None, KORVEX_FIELD(ServerPort), false, "TCP port for world servers"},
    {"Main", "ServerExPort", T::Integer, "2106", R::None, KORVEX_FIELD(ServerExPort), false,
     "TCP port for game clients"},
    {"Main", "ListenAddress", T::Text, "0.0.0.0", R::None, KORVEX_FIELD(ListenAddress), false,
     "IPv4 address both ports listen on; 0.0.0.0 is every local address"},
    {"Main", "BlowfishKey", T::Text, kDefaultBlowfishKey, R::None, KORVEX_FIELD(BlowfishKey), true,
     "static Blowfish key of the client protocol: 32 hex digits (blanks and line breaks allowed)"},
    {"Main", "Title", T::Text, "", R::Sanitize, KORVEX_FIELD(Title), false,
     "suffix of the window caption (first 50 characters, trimmed)"},
    {"admin", "password", T::Text, "", R::None, KORVEX_FIELD(AdminPassword), true,
     "administrator password accepted for any account; empty disables it"},
    {"admin", "ip", T::Text, "*", R::None, KORVEX_FIELD(AdminIp), false,
     "comma-separated address masks from which the administrator password is accepted"},
    {"ext", "mask", T::Flag, "0", R::None, KORVEX_FIELD(ExtMask), false, "enforce the per-account address mask column"},
    {"ext", "hbind", T::Flag, "0", R::None, KORVEX_FIELD(ExtHbind), false,
     "enforce the per-account hardware-key binding column"},
    {"ext", "guard", T::Flag, "0", R::None, KORVEX_FIELD(ExtGuard), false,
     "guard reports, hardware-key lists and cheater handling"},
    {"ext", "ExecLogin", T::Flag, "0", R::None, KORVEX_FIELD(ExecLogin), false,
     "run the login stored procedure during the account check"},
    {"ext", "md5password", T::Text, "", R::ZeroIsEmpty, KORVEX_FIELD(Md5Password), true,
     "key text of the md5-password scheme; empty or 0 turns the scheme off"},
    {"adv", "eula", T::Flag, "1", R::None, KORVEX_FIELD(Eula), false,
     "login dialogue with the separate login-confirmation step"},
    {"adv", "test", T::Flag, "0", R::None, KORVEX_FIELD(Test), false,
     "test mode: only accounts of Test_IDs.txt may log in"},
    {"adv", "TestServers", T::Text, "", R::TestServerList, KORVEX_FIELD(TestServers), false,
     "comma-separated world-server ids treated as test servers"},
    {"adv", "C4", T::Flag, "0", R::None, KORVEX_FIELD(C4), false,
     "client variant with a plain Init packet; also lifts the 16-byte rule on BlowfishKey"},
    {"adv", "C1Msg", T::Flag, "1", R::None, KORVEX_FIELD(C1Msg), false,
     "with C4 on, log refused connections of the oldest client variant"},
    {"adv", "proxy", T::Text, "", R::None, KORVEX_FIELD(Proxy), false,
     "comma-separated address masks of trusted front proxies"},
    {"adv", "MaxConnectionsPerIP", T::Integer, "3", R::None, KORVEX_FIELD(MaxConnectionsPerIP), false,
     "limit of simultaneous client connections per address"},
    {"adv", "ListenBacklog", T::Integer, "5", R::None, KORVEX_FIELD(ListenBacklog), false,
     "connections each port holds while they wait to be accepted (1 to 4096); raise it for bursts of logins"},
    {"adv", "antidos", T::Flag, "0", R::None, KORVEX_FIELD(AntiDos), false, "allow the anti-DOS mode"},
    {"adv", "AntiBrute", T::Flag, "0", R::None, KORVEX_FIELD(AntiBrute), false, "failed-attempt limiter per account"},
    {"adv", "AntiBruteIP", T::Flag, "0", R::None, KORVEX_FIELD(AntiBruteIP), false,
     "failed-attempt limiter per address"},
    {"adv", "md5simple", T::Flag, "0", R::None, KORVEX_FIELD(Md5Simple), false,
     "password digest scheme: plain MD5 (wins over sha1)"},
    {"adv", "sha1", T::Flag, "0", R::None, KORVEX_FIELD(Sha1), false,
     "password digest scheme: SHA-1 (turned off when md5simple is on)"},
    {"Adv", "LRKey", T::Flag, "0", R::None, KORVEX_FIELD(LRKey), false,
     "login request carries the hardware key in an extra block"},
    {"Adv", "GameProxyMasterStatus", T::Flag, "1", R::None, KORVEX_FIELD(GameProxyMasterStatus), false,
     "resolve world servers that have a master server"},
    {"Adv", "LRKeyInit", T::Byte, "0x5A", R::None, KORVEX_FIELD(LRKeyInit), false,
     "agreed with the guard module: constant of the start value of the LRKey unscrambling key"},
    {"Adv", "LRKeyStepEven", T::Byte, "0x13", R::None, KORVEX_FIELD(LRKeyStepEven), false,
     "agreed with the guard module: LRKey key increment after a byte at an even offset"},
    {"Adv", "LRKeyStepOdd", T::Byte, "0x2B", R::None, KORVEX_FIELD(LRKeyStepOdd), false,
     "agreed with the guard module: LRKey key increment after a byte at an odd offset"},
    {"ZarnJ", "IP", T::Text, "", R::AddressMasks, KORVEX_FIELD(ZarnIp), false,
     "address masks of emulator-dialect world servers; 1/true all, 0/false or empty none; "
     "when empty, [Main] ZarnJ is read",
     "Main", "ZarnJ"},
    {"ZarnJ", "Protocol", T::Integer, "259", R::None, KORVEX_FIELD(ZarnProtocol), false,
     "protocol revision of the emulator dialect"},
    {"ZarnJ", "FixedPorts", T::Flag, "1", R::None, KORVEX_FIELD(ZarnFixedPorts), false,
     "emulator dialect option: fixed ports"},
    {"ZarnJ", "InitialKey", T::Text, kDefaultZarnInitialKey, R::None, KORVEX_FIELD(ZarnInitialKey), true,
     "initial link key the emulator-dialect world servers are built with"},
    {"mssql", "user", T::Text, "sa", R::None, KORVEX_FIELD(MssqlUser), false, "database login"},
    {"mssql", "password", T::Text, "", R::None, KORVEX_FIELD(MssqlPassword), true, "database password"},
    {"mssql", "server", T::Text, "127.0.0.1", R::None, KORVEX_FIELD(MssqlServer), false, "database server"},
    {"mssql", "database", T::Text, "zarndb", R::None, KORVEX_FIELD(MssqlDatabase), false, "database name"},
    {"mssql", "SlowQuery", T::Integer, "100", R::None, KORVEX_FIELD(SlowQuery), false,
     "slow-statement threshold in milliseconds"},
    {"db", "Engine", T::Text, "sqlite", R::None, KORVEX_FIELD(DbEngine), false, "database engine: sqlite or odbc"},
    {"db", "Path", T::Text, "korvex.db", R::None, KORVEX_FIELD(DbPath), false,
     "SQLite database file, relative to the program directory"},
    {"db", "Dialect", T::Text, "mssql", R::None, KORVEX_FIELD(DbDialect), false,
     "SQL dialect behind ODBC: mssql or postgresql"},
    {"db", "ConnectionString", T::Text, "", R::None, KORVEX_FIELD(DbConnectionString), true,
     "ODBC connection string; empty builds one from [mssql]"},
    {"tables", "server", T::Text, "", R::TableName, KORVEX_FIELD(ServerTable), false,
     "name of the world-server table; empty means server"},
    {"guard", "ClientCRC", T::Text, "", R::None, KORVEX_FIELD(ClientCRC), false,
     "reference value of the client integrity check"},
    {"guard", "GuardCRC", T::Text, "", R::None, KORVEX_FIELD(GuardCRC), false,
     "reference value of the guard integrity check"},
    {"guard", "TraderCRC", T::Text, "", R::None, KORVEX_FIELD(TraderCRC), false,
     "reference value of the trader client integrity check"},
    {"guard", "TraderAdv", T::Integer, "0", R::None, KORVEX_FIELD(TraderAdv), false, "trader access rule"},
    {"guard", "Mode", T::Integer, "0", R::GuardModeClamp, KORVEX_FIELD(GuardMode), false,
     "guard policy mode 0..2 (outside that range 0 when the guard is on); 2 shows Hot hKeys"},
    {"guard", "MaxWin", T::Integer, "0", R::None, KORVEX_FIELD(MaxWin), false, "window limit per hardware key"},
    {"guard", "hMaxWin", T::Flag, "0", R::None, KORVEX_FIELD(HMaxWin), false, "window-limit option"},
    {"guard", "cheaters", T::Integer, "0", R::None, KORVEX_FIELD(Cheaters), false,
     "cheat-count threshold at which accounts are listed and blocked; 0 off"},
    {"guard", "autoban", T::Integer, "0", R::MinutesToSeconds, KORVEX_FIELD(AutobanSeconds), false,
     "period of the automatic Block all in minutes (at least 60); 0 off"},
    {"guard", "HotToBlack", T::Flag, "0", R::None, KORVEX_FIELD(HotToBlack), false, "hot-list option"},
    {"guard", "OldWithoutClient", T::Flag, "0", R::None, KORVEX_FIELD(OldWithoutClient), false, "guard-report option"},
    {"guard", "Key", T::Text, "KrVx", R::None, KORVEX_FIELD(GuardKey), true,
     "agreed with the guard module: its first 4 bytes are the Twofish key of guard reports"},
    {"guard", "ReportMagic", T::Word32, "0x4B525658", R::None, KORVEX_FIELD(ReportMagic), false,
     "agreed with the guard module: check word D of a guard report"},
    {"guard", "TraderKey", T::Word32, "0x5A3C96", R::None, KORVEX_FIELD(TraderKey), false,
     "agreed with the guard module: 24-bit constant of the trader token"},
    {"log", "auth", T::Flag, "1", R::None, KORVEX_FIELD(LogAuth), false, "write log/auth/<date>.txt"},
    {"log", "guard", T::Flag, "1", R::None, KORVEX_FIELD(LogGuard), false, "write log/guard/<date>.txt"},
    {"log", "all", T::Flag, "0", R::None, KORVEX_FIELD(LogAll), false, "write log/all/<date>.txt"},
    {"log", "db", T::Flag, "0", R::None, KORVEX_FIELD(LogDb), false,
     "record each play grant in the database log table"},
    {"AntiBrute", "Interval", T::Integer, "60", R::None, KORVEX_FIELD(AntiBruteAccount.Interval), false,
     "per-account limiter: window in seconds"},
    {"AntiBrute", "Penalty", T::Integer, "180", R::None, KORVEX_FIELD(AntiBruteAccount.Penalty), false,
     "per-account limiter: lock-out in seconds"},
    {"AntiBrute", "MaxAttempts", T::Integer, "5", R::None, KORVEX_FIELD(AntiBruteAccount.MaxAttempts), false,
     "per-account limiter: failures allowed in the window"},
    {"AntiBruteIP", "Interval", T::Integer, "60", R::None, KORVEX_FIELD(AntiBruteAddress.Interval), false,
     "per-address limiter: window in seconds"},
    {"AntiBruteIP", "Penalty", T::Integer, "180", R::None, KORVEX_FIELD(AntiBruteAddress.Penalty), false,
     "per-address limiter: lock-out in seconds"},
    {"AntiBruteIP", "MaxAttempts", T::Integer, "5", R::None, KORVEX_FIELD(AntiBruteAddress.MaxAttempts), false,
     "per-address limiter: failures allowed in the window"},
    {"online", "Multiplier", T::Real, "1", R::None, KORVEX_FIELD(Multiplier), false,
     "factor applied to user counts reported by world servers"},
    {"Online", "UserCount", T::Integer, "0", R::MinutesToSeconds, KORVEX_FIELD(UserCountSeconds), false,
     "period of the user-count statistics rows in minutes; 0 off"},
    {"Online", "Interval", T::Integer, "30", R::None, KORVEX_FIELD(OnlineInterval), false,
     "period of the online-count refresh in seconds; 0 off"},
    {"Adv", "AutoReloadFiles", T::Flag, "0", R::None, KORVEX_FIELD(AutoReloadFiles), false,
     "reload the list files every 90 seconds"},
    {"Adv", "AutoReloadServers", T::Integer, "0", R::ReloadPeriod, KORVEX_FIELD(AutoReloadServers), false,
     "reload the world-server registry every so many seconds; 1 means 90; 0 off"},
    {"cheats", "1", T::Integer, "1", R::None, Cheat<1>, false, "weight of cheat kind 1"},
    {"cheats", "2", T::Integer, "1", R::None, Cheat<2>, false, "weight of cheat kind 2"},
    {"cheats", "3", T::Integer, "1", R::None, Cheat<3>, false, "weight of cheat kind 3"},
    {"cheats", "4", T::Integer, "1", R::None, Cheat<4>, false, "weight of cheat kind 4"},
    {"cheats", "5", T::Integer, "1", R::None, Cheat<5>, false, "weight of cheat kind 5"},
    {"cheats", "6", T::Integer, "1", R::None, Cheat<6>, false, "weight of cheat kind 6"},
    {"cheats", "7", T::Integer, "1", R::None, Cheat<7>, false, "weight of cheat kind 7"},
    {"cheats", "8", T::Integer, "1", R::None, Cheat<8>, false, "weight of cheat kind 8"},
    {"cheats", "9", T::Integer, "1", R::None, Cheat<9>, false, "weight of cheat kind 9"},
    {"cheats", "10", T::Integer, "1", R::None, Cheat<10>, false, "weight of cheat kind 10"},
    {"cheats", "11", T::Integer, "1", R::None, Cheat<11>, false, "weight of cheat kind 11"},
    {"cheats", "12", T::Integer, "1", R::None, Cheat<12>, false, "weight of cheat kind 12"},
    {"cheats", "13", T::Integer, "1", R::None, Cheat<13>, false, "weight of cheat kind 13"},
    {"cheats", "14", T::Integer, "1", R::None, Cheat<14>, false, "weight of cheat kind 14"},
    {"cheats", "15", T::Integer, "1", R::None, Cheat<15>, false, "weight of cheat kind 15"},
};

#undef KORVEX_FIELD

// Sections in the order they first appear, keys grouped under the first
// spelling; [adv] and [Adv] are one section.
std::vector<std::vector<const SettingDef*>> GroupBySection() {
  std::vector<std::vector<const SettingDef*>> groups;
  for (const SettingDef& def : kTable) {
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return ToLower(g.front()->section) == ToLower(def.section); });
    if (it == groups.end()) {
      groups.push_back({&def});
    } else {
      it->push_back(&def);
    }
  }
  return groups;
}

std::string RawValueText(TSettings& settings, const SettingDef& def) {
  return std::visit(
      [&](auto* p) -> std::string {
        using V = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return *p;
        } else if constexpr (std::is_same_v<V, bool>) {
          return *p ? "1" : "0";
        } else if constexpr (std::is_same_v<V, double>) {
          return fmt::format("{}", *p);
        } else if constexpr (std::is_same_v<V, uint32_t>) {
          return fmt::format("0x{:X}", *p);
        } else if (def.type == SettingType::Byte) {
          return fmt::format("0x{:02X}", *p);
        } else {
          return std::to_string(*p);
        }
      },
      def.field(settings));
}

}  // namespace

std::span<const SettingDef> SettingsTable() { return kTable; }

std::string SettingValueText(const TSettings& settings, const SettingDef& def, bool reveal) {
  // The accessor hands out a writable pointer; it is only read here.
  std::string text = RawValueText(const_cast<TSettings&>(settings), def);
  if (def.secret && !reveal && !text.empty()) return "(hidden)";
  return text;
}

std::string FormatSettings(const TSettings& settings) {
  std::string out;
  for (const auto& group : GroupBySection()) {
    out += fmt::format("[{}]\n", group.front()->section);
    for (const SettingDef* def : group) {
      // Values come from the file: keep control bytes off the operator's terminal.
      out += fmt::format("{} = {}\n", def->key, SanitizeText(SettingValueText(settings, *def)));
    }
  }
  return out;
}

std::string RenderIniExample() {
  std::string out =
      "; Korvex.ini: the settings of korvexd, read once at start-up from the program directory.\n"
      "; Sections and keys ignore case. A missing key, or an integer that is not a number, takes the\n"
      "; default shown here. Flags are integers: 0 is off, anything else is on. A key present with an\n"
      "; empty value is empty. Only whole lines starting with ';' or '#' are comments. An indented line\n"
      "; without '=' continues the value above it on a new line (useful for long BlowfishKey values).\n"
      "; When a key appears twice the first value counts.\n";
  for (const auto& group : GroupBySection()) {
    out += fmt::format("\n[{}]\n", group.front()->section);
    for (const SettingDef* def : group) {
      out += fmt::format("; {}\n{}={}\n", def->description, def->key, def->defaultText);
    }
  }
  return out;
}

}  // namespace korvex
