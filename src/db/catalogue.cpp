// The statement catalogue. The mssql texts are the game database's own
// statements, but a write that stamps a time carries it as a bound value (the
// daemon's clock when the write was issued) in place of the server's
// GETDATE(), in every dialect: writes run later in batches, and two of one
// batch would otherwise share a time. sqlite's GETDATE() of the probe is a
// function the engine registers (local time from the injected clock).
#include "db/catalogue.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <variant>

#include "base/text.h"
#include "db/sql_date_time.h"

namespace korvex {

namespace {

using S = StatementId;

// For SQLite the stored procedure korvex_login becomes a view of the same
// name with the columns uid and ok, which the operator may redefine; a view
// cannot see the address and key, which are echoed as columns instead.
// clang-format off
constexpr std::array<StatementDef, static_cast<size_t>(S::kCount)> kStatements{{
    {S::SEL_Servers, "SEL_Servers", "",
     "SELECT * FROM dbo.{table}",
     "SELECT * FROM {table}",
     "SELECT * FROM {table}",
     "SELECT * FROM {table}"},
    {S::SEL_Now, "SEL_Now", "",
     "SELECT GETDATE()",
     "SELECT GETDATE()",
     "SELECT LOCALTIMESTAMP(0)",
     "SELECT LOCALTIMESTAMP(0)"},
    {S::SEL_Account, "SEL_Account", "s",
     "SELECT * FROM dbo.user_auth A INNER JOIN dbo.user_account U ON A.account = U.account WHERE U.account = ?",
     "SELECT * FROM user_auth A INNER JOIN user_account U ON A.account = U.account WHERE U.account = ?",
     "SELECT * FROM user_auth A INNER JOIN user_account U ON A.account = U.account WHERE U.account = ?",
     "SELECT * FROM user_auth A INNER JOIN user_account U ON A.account = U.account WHERE U.account = ?"},
    {S::UPD_Md5Password, "UPD_Md5Password", "ss",
     "UPDATE user_auth SET md5password = ?, password = 0 WHERE account = ?",
     "UPDATE user_auth SET md5password = ?, password = X'00000000' WHERE account = ?",
     "UPDATE user_auth SET md5password = ?, password = decode('00000000', 'hex') WHERE account = ?",
     "UPDATE user_auth SET md5password = ?, password = X'00000000' WHERE account = ?", 0b1},
    {S::UPD_GuardPenalty, "UPD_GuardPenalty", "ssdd",
     "UPDATE dbo.user_account SET last_ip = ?, hkey = ?, cheat = cheat + ? WHERE uid = ?",
     "UPDATE user_account SET last_ip = ?, hkey = ?, cheat = cheat + ? WHERE uid = ?",
     "UPDATE user_account SET last_ip = ?, hkey = ?, cheat = cheat + ? WHERE uid = ?",
     "UPDATE user_account SET last_ip = ?, hkey = ?, cheat = cheat + ? WHERE uid = ?"},
    {S::SEL_ExecLogin, "SEL_ExecLogin", "dss",
     "EXEC korvex_login @uid = ?, @ip = ?, @hkey = ?",
     "SELECT ok, ?2 AS ip, ?3 AS hkey FROM korvex_login WHERE uid = ?1",
     "SELECT ok FROM korvex_login(?, ?, ?)",
     "SELECT korvex_login(?, ?, ?) AS ok"},
    {S::SEL_HkeyOnline, "SEL_HkeyOnline", "sss",
     "SELECT COUNT(*) FROM user_account WHERE hkey=? AND last_ip=? AND last_login>last_logout AND account<>?",
     "SELECT COUNT(*) FROM user_account WHERE hkey=? AND last_ip=? AND last_login>last_logout AND account<>?",
     "SELECT COUNT(*) FROM user_account WHERE hkey=? AND last_ip=? AND last_login>last_logout AND account<>?",
     "SELECT COUNT(*) FROM user_account WHERE hkey=? AND last_ip=? AND last_login>last_logout AND account<>?"},
    {S::UPD_LoginGuard, "UPD_LoginGuard", "tdssdd",
     "UPDATE dbo.user_account SET last_login = CONVERT(datetime, ?, 120), last_world = ?, last_ip = ?, hkey = ?, cheat = cheat + ? WHERE uid = ?",
     "UPDATE user_account SET last_login = ?, last_world = ?, last_ip = ?, hkey = ?, cheat = cheat + ? WHERE uid = ?",
     "UPDATE user_account SET last_login = CAST(? AS timestamp(0)), last_world = ?, last_ip = ?, hkey = ?, cheat = cheat + ? WHERE uid = ?",
     "UPDATE user_account SET last_login = ?, last_world = ?, last_ip = ?, hkey = ?, cheat = cheat + ? WHERE uid = ?"},
    {S::UPD_Login, "UPD_Login", "tdsd",
     "UPDATE dbo.user_account SET last_login = CONVERT(datetime, ?, 120), last_world = ?, last_ip = ? WHERE uid = ?",
     "UPDATE user_account SET last_login = ?, last_world = ?, last_ip = ? WHERE uid = ?",
     "UPDATE user_account SET last_login = CAST(? AS timestamp(0)), last_world = ?, last_ip = ? WHERE uid = ?",
     "UPDATE user_account SET last_login = ?, last_world = ?, last_ip = ? WHERE uid = ?"},
    {S::INS_PlayLog, "INS_PlayLog", "tsss",
     "INSERT INTO dbo.korvex_log (time,account,ip,hkey) VALUES (CONVERT(datetime, ?, 120),?,?,?)",
     "INSERT INTO korvex_log (time,account,ip,hkey) VALUES (?,?,?,?)",
     "INSERT INTO korvex_log (\"time\",account,ip,hkey) VALUES (CAST(? AS timestamp(0)),?,?,?)",
     "INSERT INTO korvex_log (`time`,account,ip,hkey) VALUES (?,?,?,?)"},
    {S::UPD_LogoutUid, "UPD_LogoutUid", "td",
     "UPDATE dbo.user_account SET last_logout = CONVERT(datetime, ?, 120) WHERE uid = ?",
     "UPDATE user_account SET last_logout = ? WHERE uid = ?",
     "UPDATE user_account SET last_logout = CAST(? AS timestamp(0)) WHERE uid = ?",
     "UPDATE user_account SET last_logout = ? WHERE uid = ?"},
    {S::UPD_LogoutAccount, "UPD_LogoutAccount", "ts",
     "UPDATE dbo.user_account SET last_logout = CONVERT(datetime, ?, 120) WHERE account = ?",
     "UPDATE user_account SET last_logout = ? WHERE account = ?",
     "UPDATE user_account SET last_logout = CAST(? AS timestamp(0)) WHERE account = ?",
     "UPDATE user_account SET last_logout = ? WHERE account = ?"},
    {S::UPD_LogoutWorlds, "UPD_LogoutWorlds", "td*",
     "UPDATE dbo.user_account SET last_logout = CONVERT(datetime, ?, 120) WHERE last_login > last_logout AND last_world IN ({ids})",
     "UPDATE user_account SET last_logout = ? WHERE last_login > last_logout AND last_world IN ({ids})",
     "UPDATE user_account SET last_logout = CAST(? AS timestamp(0)) WHERE last_login > last_logout AND last_world IN ({ids})",
     "UPDATE user_account SET last_logout = ? WHERE last_login > last_logout AND last_world IN ({ids})"},
    {S::UPD_BlockFlag, "UPD_BlockFlag", "dd",
     "UPDATE dbo.user_account SET block_flag = ? WHERE uid = ?",
     "UPDATE user_account SET block_flag = ? WHERE uid = ?",
     "UPDATE user_account SET block_flag = ? WHERE uid = ?",
     "UPDATE user_account SET block_flag = ? WHERE uid = ?"},
    {S::INS_UserCount, "INS_UserCount", "tddddt",
     "INSERT INTO dbo.user_count (record_time,server_id,world_user,limit_user,auth_user,wait_user,dayofweek) VALUES (CONVERT(datetime, ?, 120),?,?,?,?,0,DATEPART(dw,CONVERT(datetime, ?, 120)))",
     "INSERT INTO user_count (record_time,server_id,world_user,limit_user,auth_user,wait_user,dayofweek) VALUES (?,?,?,?,?,0,CAST(strftime('%w',?) AS INTEGER)+1)",
     "INSERT INTO user_count (record_time,server_id,world_user,limit_user,auth_user,wait_user,dayofweek) VALUES (CAST(? AS timestamp(0)),?,?,?,?,0,CAST(EXTRACT(DOW FROM CAST(? AS timestamp(0))) AS INTEGER)+1)",
     "INSERT INTO user_count (record_time,server_id,world_user,limit_user,auth_user,wait_user,dayofweek) VALUES (?,?,?,?,?,0,DAYOFWEEK(?))"},
    {S::SEL_Cheaters, "SEL_Cheaters", "d",
     "SELECT account, last_ip, cheat, hkey FROM dbo.user_account WHERE cheat >= ? AND block_flag2 = 0 ORDER BY cheat DESC",
     "SELECT account, last_ip, cheat, hkey FROM user_account WHERE cheat >= ? AND block_flag2 = 0 ORDER BY cheat DESC",
     "SELECT account, last_ip, cheat, hkey FROM user_account WHERE cheat >= ? AND block_flag2 = 0 ORDER BY cheat DESC",
     "SELECT account, last_ip, cheat, hkey FROM user_account WHERE cheat >= ? AND block_flag2 = 0 ORDER BY cheat DESC"},
    {S::UPD_BlockCheaters, "UPD_BlockCheaters", "d",
     "UPDATE dbo.user_account SET block_flag2 = 1 WHERE cheat >= ? AND block_flag2 = 0",
     "UPDATE user_account SET block_flag2 = 1 WHERE cheat >= ? AND block_flag2 = 0",
     "UPDATE user_account SET block_flag2 = 1 WHERE cheat >= ? AND block_flag2 = 0",
     "UPDATE user_account SET block_flag2 = 1 WHERE cheat >= ? AND block_flag2 = 0"},
    {S::UPD_ForgiveCheaters, "UPD_ForgiveCheaters", "",
     "UPDATE dbo.user_account SET cheat = 0 WHERE cheat > 0 AND block_flag2 = 0",
     "UPDATE user_account SET cheat = 0 WHERE cheat > 0 AND block_flag2 = 0",
     "UPDATE user_account SET cheat = 0 WHERE cheat > 0 AND block_flag2 = 0",
     "UPDATE user_account SET cheat = 0 WHERE cheat > 0 AND block_flag2 = 0"},

    {S::SEL_AuthByName, "SEL_AuthByName", "s",
     "SELECT account FROM dbo.user_auth WHERE account = ?",
     "SELECT account FROM user_auth WHERE account = ?",
     "SELECT account FROM user_auth WHERE account = ?",
     "SELECT account FROM user_auth WHERE account = ?"},
    {S::SEL_AccountByName, "SEL_AccountByName", "s",
     "SELECT uid, account FROM dbo.user_account WHERE account = ?",
     "SELECT uid, account FROM user_account WHERE account = ?",
     "SELECT uid, account FROM user_account WHERE account = ?",
     "SELECT uid, account FROM user_account WHERE account = ?"},
    {S::INS_Auth, "INS_Auth", "sbs",
     "INSERT INTO dbo.user_auth (account, password, md5password) VALUES (?, ?, ?)",
     "INSERT INTO user_auth (account, password, md5password) VALUES (?, ?, ?)",
     "INSERT INTO user_auth (account, password, md5password) VALUES (?, ?, ?)",
     "INSERT INTO user_auth (account, password, md5password) VALUES (?, ?, ?)", 0b110},
    {S::INS_Account, "INS_Account", "s",
     "INSERT INTO dbo.user_account (account, pay_stat, login_flag, warn_flag, block_flag, block_flag2, cheat) VALUES (?, 1, 0, 0, 0, 0, 0)",
     "INSERT INTO user_account (account, pay_stat, login_flag, warn_flag, block_flag, block_flag2, cheat) VALUES (?, 1, 0, 0, 0, 0, 0)",
     "INSERT INTO user_account (account, pay_stat, login_flag, warn_flag, block_flag, block_flag2, cheat) VALUES (?, 1, 0, 0, 0, 0, 0)",
     "INSERT INTO user_account (account, pay_stat, login_flag, warn_flag, block_flag, block_flag2, cheat) VALUES (?, 1, 0, 0, 0, 0, 0)"},
    {S::UPD_AuthPassword, "UPD_AuthPassword", "bss",
     "UPDATE dbo.user_auth SET password = ?, md5password = ? WHERE account = ?",
     "UPDATE user_auth SET password = ?, md5password = ? WHERE account = ?",
     "UPDATE user_auth SET password = ?, md5password = ? WHERE account = ?",
     "UPDATE user_auth SET password = ?, md5password = ? WHERE account = ?", 0b011},
    {S::UPD_BlockAccount, "UPD_BlockAccount", "ds",
     "UPDATE dbo.user_account SET block_flag = ? WHERE account = ?",
     "UPDATE user_account SET block_flag = ? WHERE account = ?",
     "UPDATE user_account SET block_flag = ? WHERE account = ?",
     "UPDATE user_account SET block_flag = ? WHERE account = ?"},
    {S::SEL_AccountList, "SEL_AccountList", "",
     "SELECT uid, account, pay_stat, block_flag, block_flag2, last_login, last_ip FROM dbo.user_account ORDER BY uid",
     "SELECT uid, account, pay_stat, block_flag, block_flag2, last_login, last_ip FROM user_account ORDER BY uid",
     "SELECT uid, account, pay_stat, block_flag, block_flag2, last_login, last_ip FROM user_account ORDER BY uid",
     "SELECT uid, account, pay_stat, block_flag, block_flag2, last_login, last_ip FROM user_account ORDER BY uid"},
    {S::SEL_ServerById, "SEL_ServerById", "d",
     "SELECT id FROM dbo.{table} WHERE id = ?",
     "SELECT id FROM {table} WHERE id = ?",
     "SELECT id FROM {table} WHERE id = ?",
     "SELECT id FROM {table} WHERE id = ?"},
    {S::INS_Server, "INS_Server", "dsssdd",
     "INSERT INTO dbo.{table} (id, name, ip, inner_ip, port, kind) VALUES (?, ?, ?, ?, ?, ?)",
     "INSERT INTO {table} (id, name, ip, inner_ip, port, kind) VALUES (?, ?, ?, ?, ?, ?)",
     "INSERT INTO {table} (id, name, ip, inner_ip, port, kind) VALUES (?, ?, ?, ?, ?, ?)",
     "INSERT INTO {table} (id, name, ip, inner_ip, port, kind) VALUES (?, ?, ?, ?, ?, ?)"},
    {S::DEL_Server, "DEL_Server", "d",
     "DELETE FROM dbo.{table} WHERE id = ?",
     "DELETE FROM {table} WHERE id = ?",
     "DELETE FROM {table} WHERE id = ?",
     "DELETE FROM {table} WHERE id = ?"},
    {S::DEL_Auth, "DEL_Auth", "s",
     "DELETE FROM dbo.user_auth WHERE account = ?",
     "DELETE FROM user_auth WHERE account = ?",
     "DELETE FROM user_auth WHERE account = ?",
     "DELETE FROM user_auth WHERE account = ?"},
    {S::DEL_Account, "DEL_Account", "s",
     "DELETE FROM dbo.user_account WHERE account = ?",
     "DELETE FROM user_account WHERE account = ?",
     "DELETE FROM user_account WHERE account = ?",
     "DELETE FROM user_account WHERE account = ?"},

    {S::SEL_PwhashColumn, "SEL_PwhashColumn", "",
     "SELECT pwhash FROM dbo.user_auth WHERE 1 = 0",
     "SELECT pwhash FROM user_auth WHERE 1 = 0",
     "SELECT pwhash FROM user_auth WHERE 1 = 0",
     "SELECT pwhash FROM user_auth WHERE 1 = 0"},
    {S::INS_AuthForms, "INS_AuthForms", "sbss",
     "INSERT INTO dbo.user_auth (account, password, md5password, pwhash) VALUES (?, ?, ?, ?)",
     "INSERT INTO user_auth (account, password, md5password, pwhash) VALUES (?, ?, ?, ?)",
     "INSERT INTO user_auth (account, password, md5password, pwhash) VALUES (?, ?, ?, ?)",
     "INSERT INTO user_auth (account, password, md5password, pwhash) VALUES (?, ?, ?, ?)", 0b1110},
    {S::UPD_AuthForms, "UPD_AuthForms", "bsss",
     "UPDATE dbo.user_auth SET password = ?, md5password = ?, pwhash = ? WHERE account = ?",
     "UPDATE user_auth SET password = ?, md5password = ?, pwhash = ? WHERE account = ?",
     "UPDATE user_auth SET password = ?, md5password = ?, pwhash = ? WHERE account = ?",
     "UPDATE user_auth SET password = ?, md5password = ?, pwhash = ? WHERE account = ?", 0b0111},
    // The value: whether the salted form is in use ([ext] md5password set).
    {S::SEL_PasswordForms, "SEL_PasswordForms", "d",
     "SELECT form, COUNT(*) AS accounts FROM (SELECT CASE WHEN pwhash LIKE '$argon2id$%' THEN 'argon2id' "
     "WHEN pwhash <> '' THEN 'unusable' WHEN ? <> 0 AND md5password <> '' THEN 'salted_md5' "
     "WHEN password IS NULL OR DATALENGTH(password) = 0 OR password = 0x00000000 THEN 'none' ELSE 'digest' END "
     "AS form FROM dbo.user_auth) AS f GROUP BY form",
     "SELECT form, COUNT(*) AS accounts FROM (SELECT CASE WHEN pwhash LIKE '$argon2id$%' THEN 'argon2id' "
     "WHEN pwhash <> '' THEN 'unusable' WHEN ? <> 0 AND md5password <> '' THEN 'salted_md5' "
     "WHEN password IS NULL OR length(password) = 0 OR password = X'00000000' THEN 'none' ELSE 'digest' END "
     "AS form FROM user_auth) AS f GROUP BY form",
     "SELECT form, COUNT(*) AS accounts FROM (SELECT CASE WHEN pwhash LIKE '$argon2id$%' THEN 'argon2id' "
     "WHEN pwhash <> '' THEN 'unusable' WHEN ? <> 0 AND md5password <> '' THEN 'salted_md5' "
     "WHEN password IS NULL OR length(password) = 0 OR password = decode('00000000', 'hex') THEN 'none' "
     "ELSE 'digest' END AS form FROM user_auth) AS f GROUP BY form",
     "SELECT form, COUNT(*) AS accounts FROM (SELECT CASE WHEN pwhash LIKE '$argon2id$%' THEN 'argon2id' "
     "WHEN pwhash <> '' THEN 'unusable' WHEN ? <> 0 AND md5password <> '' THEN 'salted_md5' "
     "WHEN password IS NULL OR length(password) = 0 OR password = X'00000000' THEN 'none' ELSE 'digest' END "
     "AS form FROM user_auth) AS f GROUP BY form"},
}};
// clang-format on

void ReplaceAll(std::string& text, std::string_view token, std::string_view value) {
  // Each search resumes just past the inserted value, so a value that itself contains the token is
  // never expanded again. With "{ids}" and "?,?", the text "IN ({ids})" becomes "IN (?,?)" and the
  // scan continues after the second mark.
  for (size_t pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos + value.size())) {
    text.replace(pos, token.size(), value);
  }
}

// Renders one bound value for the log. Integers are written in decimal and text in single quotes
// after SanitizeText. Anything else is read as Bytes and written as an X'...' hex literal;
// std::get throws std::bad_variant_access if the value holds some other alternative.
std::string ValueForLog(const DbParam& value) {
  if (const auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  if (const auto* text = std::get_if<std::string>(&value)) return "'" + SanitizeText(*text) + "'";
  return "X'" + BytesToHex(std::get<Bytes>(value)) + "'";
}

}  // namespace

// Every enumerator has its own case, so "?" comes back only for a value cast from outside the
// enum. ParseDialect matches against exactly these names.
std::string_view DialectName(Dialect dialect) {
  switch (dialect) {
    case Dialect::Mssql:
      return "mssql";
    case Dialect::Sqlite:
      return "sqlite";
    case Dialect::Postgresql:
      return "postgresql";
    case Dialect::Mariadb:
      return "mariadb";
  }
  return "?";
}

// Tries each dialect's name in turn with an exact, case-sensitive comparison. "postgresql" yields
// Dialect::Postgresql, while "PostgreSQL" or "postgres" yields std::nullopt.
std::optional<Dialect> ParseDialect(std::string_view name) {
  for (Dialect d : {Dialect::Mssql, Dialect::Sqlite, Dialect::Postgresql, Dialect::Mariadb}) {
    if (DialectName(d) == name) return d;
  }
  return std::nullopt;
}

// The id is used directly as an index, so kStatements must list its entries in the enum's order;
// the id stored in each entry is not checked here. kCount, or any value past it, throws
// std::out_of_range.
const StatementDef& Statement(StatementId id) {
  const auto index = static_cast<size_t>(id);
  if (index >= kStatements.size()) throw std::out_of_range("unknown statement id");
  return kStatements[index];
}

// The param index counts positions in the full signature, 't' values included, so it points into
// the values as they stand after WithWriteTime. For UPD_LoginGuard "tdssdd" the uid is value 5,
// after the stamp, world, address, key and penalty.
StatementScope ScopeOf(StatementId id) {
  using K = StatementScope::Kind;
  switch (id) {
    case S::SEL_Account:
    case S::SEL_AuthByName:
    case S::SEL_AccountByName:
    case S::INS_Auth:
    case S::INS_Account:
    case S::DEL_Auth:
    case S::DEL_Account:
    case S::INS_AuthForms:
      return {K::Account, 0};
    // In these the account follows exactly one earlier value: the stamp for INS_PlayLog and
    // UPD_LogoutAccount, the hash for UPD_Md5Password and the flag for UPD_BlockAccount.
    case S::UPD_Md5Password:
    case S::UPD_BlockAccount:
    case S::INS_PlayLog:
    case S::UPD_LogoutAccount:
      return {K::Account, 1};
    // The account comes after the password forms: after two of them here ("bss"), and after three
    // in UPD_AuthForms ("bsss"), where pwhash is added.
    case S::UPD_AuthPassword:
      return {K::Account, 2};
    case S::UPD_AuthForms:
      return {K::Account, 3};
    // UPD_LogoutUid "td" has the uid after the stamp, and UPD_BlockFlag "dd" has it after the
    // flag.
    case S::UPD_LogoutUid:
    case S::UPD_BlockFlag:
      return {K::Uid, 1};
    // UPD_Login "tdsd" and UPD_GuardPenalty "ssdd" both keep the uid as their fourth value, index
    // 3.
    case S::UPD_Login:
    case S::UPD_GuardPenalty:
      return {K::Uid, 3};
    case S::UPD_LoginGuard:
      return {K::Uid, 5};
    // These statements name no single row: rows are picked by a condition, by a list of worlds, or
    // by the login procedure, which is given the uid but chooses its own rows.
    case S::SEL_ExecLogin:
    case S::SEL_HkeyOnline:
    case S::UPD_LogoutWorlds:
    case S::SEL_Cheaters:
    case S::UPD_BlockCheaters:
    case S::UPD_ForgiveCheaters:
    case S::SEL_AccountList:
    case S::SEL_PasswordForms:
      return {K::Every, 0};
    case S::SEL_Servers:
    case S::SEL_Now:
    case S::INS_UserCount:
    case S::SEL_ServerById:
    case S::INS_Server:
    case S::DEL_Server:
    case S::SEL_PwhashColumn:
    // kCount is listed with the rest so that every enumerator is handled and a compiler warning
    // for unhandled enum values can flag a new id left without a scope. All of these fall through
    // to None.
    case S::kCount:
      break;
  }
  return {K::None, 0};
}

// Counts the letters before the list. UPD_LogoutWorlds "td*" gives 3 - 2 = 1, the stamp alone; for
// every other statement each letter is one value.
size_t FixedValueCount(StatementId id) {
  const std::string_view signature = Statement(id).params;
  return HasValueList(id) ? signature.size() - 2 : signature.size();
}

// Only a signature whose closing two characters are "d*" has a list; a '*' anywhere else would not
// count.
bool HasValueList(StatementId id) { return std::string_view(Statement(id).params).ends_with("d*"); }

// Stamps are inserted left to right at the signature position of each 't', so each later index
// already accounts for the stamps inserted before it. The caller gives the values without stamps:
// INS_UserCount "tddddt" with four integers becomes [stamp, d, d, d, d] at i = 0, then gets a
// stamp appended at i = 5, six values in all. std::min keeps a short list from inserting past its
// end.
DbParams WithWriteTime(StatementId id, DbParams params, const LocalDateTime& now) {
  const std::string_view signature = Statement(id).params;
  // Statements with no 't' in their signature come back unchanged.
  if (signature.find('t') == std::string_view::npos) return params;
  // The stamp is formatted once, so INS_UserCount's two 't' values carry the same time, and its
  // day of week is computed from the same stamp as record_time.
  const std::string stamp = FormatDateTime(now);
  for (size_t i = 0; i < signature.size(); ++i) {
    if (signature[i] == 't') params.insert(params.begin() + static_cast<ptrdiff_t>(std::min(i, params.size())), stamp);
  }
  return params;
}

// Any dialect other than Mssql, Sqlite and Mariadb gets the postgresql text. {table} is pasted
// verbatim, which is why the caller must already have checked it with IsValidTableName. A text
// without {table} or {ids} is returned as written.
std::string StatementText(StatementId id, Dialect dialect, std::string_view table, size_t listSize) {
  const StatementDef& def = Statement(id);
  std::string text = dialect == Dialect::Mssql    ? def.mssql
                     : dialect == Dialect::Sqlite ? def.sqlite
                     : dialect == Dialect::Mariadb ? def.mariadb
                                                   : def.postgresql;
  ReplaceAll(text, "{table}", table);
  std::string marks;
  // A listSize of 3 gives "?,?,?" and a listSize of 0 gives an empty string; the marks replace
  // every {ids}.
  for (size_t i = 0; i < listSize; ++i) marks += i == 0 ? "?" : ",?";
  ReplaceAll(text, "{ids}", marks);
  return text;
}

// Validates a call before building its text. Whether a table is needed is judged from the mssql
// text alone, and only emptiness is checked here, not the characters. The values must already
// include the stamps WithWriteTime adds, since the signature counts the 't' letters.
std::string BoundStatementText(StatementId id, Dialect dialect, std::string_view table, const DbParams& params) {
  const StatementDef& def = Statement(id);
  const std::string_view signature = def.params;
  if (std::string_view(def.mssql).find("{table}") != std::string_view::npos && table.empty()) {
    throw std::runtime_error("No valid world-server table name is set");
  }
  // For a list statement only the values after the first FixedValueCount are type-checked.
  // UPD_LogoutWorlds with [stamp, 1, 2] has fixed = 1 and a list of 2, producing "IN (?,?)", while
  // [stamp, 1, "2"] throws.
  if (HasValueList(id)) {
    const size_t fixed = FixedValueCount(id);
    if (params.size() < fixed) {
      throw std::runtime_error(std::string(def.name) + ": expects at least " + std::to_string(fixed) +
                               " values, got " + std::to_string(params.size()));
    }
    for (size_t i = fixed; i < params.size(); ++i) {
      if (!std::holds_alternative<int64_t>(params[i])) {
        throw std::runtime_error(std::string(def.name) + ": list values must be integers");
      }
    }
    return StatementText(id, dialect, table, params.size() - fixed);
  }
  // Every other statement needs exactly one value per signature letter; the types of those values
  // are not checked here.
  if (signature.size() != params.size()) {
    throw std::runtime_error(std::string(def.name) + ": expects " + std::to_string(signature.size()) +
                             " values, got " + std::to_string(params.size()));
  }
  return StatementText(id, dialect, table);
}

// Walks the text once, copying it and substituting each placeholder. A bare "?" takes the value
// after the last one used, and "?N" takes value N-1 and moves that counter on, so "?2" followed by
// a bare "?" shows values 1 and 2. Every '?' in the text is read as a placeholder.
std::string StatementForLog(StatementId id, std::string_view text, const DbParams& params) {
  const unsigned secret = Statement(id).secretValues;
  std::string out;
  size_t next = 0;  // the value a bare "?" stands for
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '?') {
      out += text[i];
      continue;
    }
    size_t index = next;
    size_t end = i + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > i + 1) {
      // SQLite's "?N" names its value by number, from 1; past the values it stays unfilled.
      size_t number = 0;
      // Digits stop counting once the number exceeds the value count, so a long run of digits
      // cannot overflow and still reads as out of range. "?12" with three values reaches 12,
      // giving index 11, and is shown as a plain "?" with its digits dropped.
      for (size_t d = i + 1; d < end && number <= params.size(); ++d) {
        number = number * 10 + static_cast<size_t>(text[d] - '0');
      }
      // "?0" names no value, and mapping it to params.size() leaves it unfilled.
      index = number == 0 ? params.size() : number - 1;
      // Moves i to the last digit so that the loop's increment resumes after the placeholder.
      i = end - 1;
    }
    next = index + 1;
    if (index >= params.size()) {
      out += '?';
    } else if (index < 32 && ((secret >> index) & 1u) != 0) {
      out += "***";
    } else {
      out += ValueForLog(params[index]);
    }
  }
  return out;
}

// Accepts only ASCII letters, digits and '_' and rejects the empty name. "world_1" passes, while
// "world-1", "dbo.world" and any name with a space fail.
bool IsValidTableName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace korvex
