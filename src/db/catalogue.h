// Every statement the daemon and korvexctl issue: one id each and, per SQL
// dialect, one text with '?' placeholders for the bound values. Texts are
// prepared once per connection and reused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "db/result_set.h"

namespace korvex {

enum class Dialect { Mssql, Sqlite, Postgresql, Mariadb };

std::string_view DialectName(Dialect dialect);
std::optional<Dialect> ParseDialect(std::string_view name);

enum class StatementId {
  // Result columns: every column of the world-server table.
  SEL_Servers,
  // Reconnect probe; its one column is not read.
  SEL_Now,
  // Every column of user_auth and user_account for one account.
  SEL_Account,
  UPD_Md5Password,
  UPD_GuardPenalty,
  // Result column: ok.
  SEL_ExecLogin,
  // One unnamed count column (read by position).
  SEL_HkeyOnline,
  UPD_LoginGuard,
  UPD_Login,
  INS_PlayLog,
  UPD_LogoutUid,
  UPD_LogoutAccount,
  // Takes a variable list of world ids.
  UPD_LogoutWorlds,
  UPD_BlockFlag,
  INS_UserCount,
  // Result columns: account, last_ip, cheat, hkey.
  SEL_Cheaters,
  UPD_BlockCheaters,
  UPD_ForgiveCheaters,

  // Administration (korvexctl).
  SEL_AuthByName,     // account
  SEL_AccountByName,  // uid, account
  INS_Auth,
  INS_Account,
  UPD_AuthPassword,
  UPD_BlockAccount,
  SEL_AccountList,  // uid, account, pay_stat, block_flag, block_flag2, last_login, last_ip
  SEL_ServerById,   // id
  INS_Server,
  DEL_Server,
  DEL_Auth,
  DEL_Account,

  // Password storage (argon2id). No rows: it fails when user_auth has no pwhash column.
  SEL_PwhashColumn,
  INS_AuthForms,  // account and every password form
  UPD_AuthForms,  // every password form of one account
  // Result columns: form ('argon2id', 'unusable', 'salted_md5', 'digest', 'none'), accounts.
  SEL_PasswordForms,

  kCount
};

struct StatementDef {
  StatementId id;
  const char* name;  // the enum name, for messages and tests
  // One letter per bound value in order: 'd' integer, 's' text, 'b' bytes,
  // 't' the date-time the write stamps (QueueWrite adds it from the daemon's
  // clock; a caller that runs the statement itself gives it, as text); a
  // closing "d*" is a list of integers of any length (written where {ids} stands).
  const char* params;
  const char* mssql;
  const char* sqlite;
  const char* postgresql;
  const char* mariadb;
  // Bit i set: bound value i is a password or a password hash, never shown.
  unsigned secretValues = 0;
};

const StatementDef& Statement(StatementId id);

// Which account rows a statement reads or writes: what keeps the statements
// of one account in order when some of them are run later by the writer.
struct StatementScope {
  enum Kind {
    None,     // no account row (the world list, usage counts, the clock)
    Account,  // the row of the account named by value `param`
    Uid,      // the row of the uid in value `param`
    Every,    // any number of rows, or rows a procedure chooses
  };
  Kind kind = None;
  size_t param = 0;
};

StatementScope ScopeOf(StatementId id);

// Whether the statement ends with a list of integers ("d*"), and how many
// values come before it (all of them for the others).
bool HasValueList(StatementId id);
size_t FixedValueCount(StatementId id);

// `params` with the time `now` added where the statement stamps one ('t').
DbParams WithWriteTime(StatementId id, DbParams params, const LocalDateTime& now);

// The statement text for a dialect with {table} and {ids} filled in. `table`
// must already be a valid table name; `listSize` is the number of values of a
// "d*" statement.
std::string StatementText(StatementId id, Dialect dialect, std::string_view table, size_t listSize = 0);

// The text to run for `id` with `params` bound: the value count checked
// against the statement's, {table} (which must be set when the text names it)
// and {ids} filled. Throws std::runtime_error for a statement that cannot be
// built.
std::string BoundStatementText(StatementId id, Dialect dialect, std::string_view table, const DbParams& params);

// A statement text as the operator may read it: each placeholder ("?" or
// SQLite's "?N") replaced by its value, texts quoted and cleaned so a value
// cannot break the line, secret values as ***.
std::string StatementForLog(StatementId id, std::string_view text, const DbParams& params);

// Letters, digits and underscores only, not empty: the world-server table name
// cannot be bound, so nothing else may reach the statement text.
bool IsValidTableName(std::string_view name);

}  // namespace korvex
