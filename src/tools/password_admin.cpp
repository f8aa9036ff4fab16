// korvexctl's side of the password forms.
#include "tools/password_admin.h"

#include <iostream>

#include "db/sqlite_database.h"
#include "login/password_storage.h"
#include "schema_sqlite.h"

namespace korvex {
namespace {

using S = StatementId;
constexpr size_t kMaxPasswordBytes = 16;  // the login request's password field

// Whether user_auth has the column of the argon2id form.
bool HasPwhashColumn(Database& db, const ToolContext& ctx) {
  // The column is probed by running a select that names it. Any DbError is taken to mean the
  // column is absent.
  try {
    db.Select(ToolStatement(ctx, db, S::SEL_PwhashColumn), {});
    return true;
  } catch (const DbError&) {
    return false;
  }
}

std::string NoPwhashColumn(Dialect dialect) {
  // SQLite is pointed to upgrade-db. Other dialects are given the script to run,
  // schema/upgrades/argon2id- followed by the dialect name and .sql.
  return "the database has no column user_auth.pwhash (" +
         (dialect == Dialect::Sqlite
              ? std::string("korvexctl upgrade-db adds it")
              : "run schema/upgrades/argon2id-" + std::string(DialectName(dialect)) + ".sql on the server") +
         ")";
}

}  // namespace

StoredForms NewPasswordForms(const TSettings& settings, const std::string& password) {
  if (password.empty()) throw ToolError("the password is empty");
  // The limit is in bytes, so a password using multi-byte characters fits fewer than 16
  // characters.
  if (password.size() > kMaxPasswordBytes) throw ToolError("passwords are at most 16 bytes long");
  try {
    return FormsForNewPassword(Bytes(password.begin(), password.end()), PasswordPolicyOf(settings));
  } catch (const std::runtime_error& e) {
    // A hashing failure is rethrown as a ToolError with the same text, which Run prints as one
    // line.
    throw ToolError(e.what());
  }
}

StoredForms AskNewPassword(const TSettings& settings) {
  const std::optional<std::string> password = ReadPassword(std::cin, std::cerr);
  // This covers both ended input and two differing entries. For the second case, ReadPassword has
  // already printed which went wrong.
  if (!password) throw ToolError("no password given");
  return NewPasswordForms(settings, *password);
}

void InsertAccount(Database& db, const ToolContext& ctx, const std::string& name, const StoredForms& stored) {
  // pwhash is written only where the column exists. Without the column, and with Argon2id off,
  // only the two older forms are stored.
  if (UsePwhashColumn(db, ctx)) {
    db.Execute(ToolStatement(ctx, db, S::INS_AuthForms), {name, stored.password, stored.md5password, stored.pwhash});
  } else {
    db.Execute(ToolStatement(ctx, db, S::INS_Auth), {name, stored.password, stored.md5password});
  }
  try {
    db.Execute(ToolStatement(ctx, db, S::INS_Account), {name});
  } catch (...) {
    // Half an account cannot log in and blocks a retry: take the first row back.
    db.Execute(ToolStatement(ctx, db, S::DEL_Auth), {name});
    // The original error is rethrown after the cleanup delete. If the delete itself throws, its
    // error propagates instead.
    throw;
  }
}

// With argon2id on the column must be there; without it, a database made
// before it keeps working with the older forms.
bool UsePwhashColumn(Database& db, const ToolContext& ctx) {
  const bool column = HasPwhashColumn(db, ctx);
  // Argon2id turned on with no column is an error rather than a fallback to the older forms.
  if (!column && ctx.settings.Argon2id) {
    throw ToolError("[password] Argon2id is on, but " + NoPwhashColumn(db.SqlDialect()));
  }
  return column;
}

void PrintPasswordForms(Database& db, const ToolContext& ctx, std::ostream& out) {
  if (!HasPwhashColumn(db, ctx)) {
    out << "\npassword forms not counted: " << NoPwhashColumn(db.SqlDialect()) << '\n';
    return;
  }
  ResultSet rows = db.Select(ToolStatement(ctx, db, S::SEL_PasswordForms), PasswordFormsParams(ctx.settings));
  const PasswordFormCounts counts = ReadPasswordForms(rows, SelectPasswordScheme(ctx.settings));
  out << "\npassword form\taccounts\n";
  for (size_t f = 0; f < counts.size(); ++f) {
    const auto form = static_cast<PasswordForm>(f);
    // Forms with no accounts are skipped, except argon2id, which is always listed, even at 0.
    if (counts[f] > 0 || form == PasswordForm::kArgon2id) {
      out << PasswordFormLabel(form) << '\t' << counts[f] << '\n';
    }
  }
}

void UpgradeDb(ToolContext& ctx) {
  const DbConnection connection = ResolveDbConnection(ctx.settings, ctx.programDir);
  // A settings or connection error stops the command before any database is opened.
  if (!connection.error.empty()) throw ToolError(connection.error);
  {
    // The braces close this connection before the SQLite file is opened again below.
    auto db = OpenToolDatabase(ctx);
    if (HasPwhashColumn(*db, ctx)) {
      std::cout << "the database has user_auth.pwhash already\n";
      return;
    }
  }
  // Server engines are checked only after the probe, so a server database that already has pwhash
  // reports so instead of failing here.
  if (connection.odbc || connection.libpq || connection.mariadb) {
    throw ToolError("upgrade-db changes SQLite databases; for a server run schema/upgrades/argon2id-" +
                    std::string(DialectName(connection.dialect)) + ".sql there");
  }
  SqliteDatabase db(connection.sqlitePath, ctx.clock);
  // The upgrade script runs inside a single transaction.
  db.ExecuteScript(std::string("BEGIN;\n") + kSqliteArgon2idUpgrade + "\nCOMMIT;");
  std::cout << "added user_auth.pwhash to " << connection.sqlitePath << '\n';
}

}  // namespace korvex
