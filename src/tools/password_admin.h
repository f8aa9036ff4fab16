// korvexctl's side of the password forms: the forms a new password is stored
// in, whether the database has the argon2id column (and adding it to a SQLite
// database made before it), and the count of accounts by form.
#pragma once

#include <iosfwd>

#include "base/settings.h"
#include "db/database.h"
#include "login/password_check.h"
#include "tools/db_access.h"

namespace korvex {

// The password typed by the operator in the forms the settings ask for:
// argon2id alone with [password] Argon2id on, else the salted digest when
// [ext] md5password is set, else the form of the selected scheme.
StoredForms NewPasswordForms(const TSettings& settings, const std::string& password);
StoredForms AskNewPassword(const TSettings& settings);

// The account's two rows, with every form the database has a column for.
void InsertAccount(Database& db, const ToolContext& ctx, const std::string& name, const StoredForms& stored);

// Whether to write user_auth.pwhash: the column is there. Throws ToolError when
// argon2id is on and it is not.
bool UsePwhashColumn(Database& db, const ToolContext& ctx);

// How many accounts are on each form (or why they cannot be counted).
void PrintPasswordForms(Database& db, const ToolContext& ctx, std::ostream& out);

// korvexctl upgrade-db: adds user_auth.pwhash to a SQLite database made before
// it; a database server gets the SQL file to run named instead.
void UpgradeDb(ToolContext& ctx);

}  // namespace korvex
