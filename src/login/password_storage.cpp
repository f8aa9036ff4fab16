// The argon2id column at start-up and the count of accounts by password form.
#include "login/password_storage.h"

#include <string_view>

#include "crypto/argon2id.h"
#include "login/password_check.h"

namespace korvex {
namespace {

// Md5 and Sha1 map to their own forms. Legacy, and any scheme the switch does not list, fall
// through to kLegacy.
PasswordForm DigestForm(PasswordScheme scheme) {
  switch (scheme) {
    case PasswordScheme::Md5:
      return PasswordForm::kMd5;
    case PasswordScheme::Sha1:
      return PasswordForm::kSha1;
    case PasswordScheme::Legacy:
      break;
  }
  return PasswordForm::kLegacy;
}

// A "digest" label counts under the site's scheme. The counts index by this form, so an unknown
// label is counted as kUnusable rather than dropped.
PasswordForm FormOf(std::string_view label, PasswordScheme scheme) {
  if (label == "argon2id") return PasswordForm::kArgon2id;
  if (label == "salted_md5") return PasswordForm::kSaltedMd5;
  if (label == "digest") return DigestForm(scheme);
  if (label == "none") return PasswordForm::kNone;
  return PasswordForm::kUnusable;
}

}  // namespace

// Only a failed probe of the pwhash column returns false. A cost below the published minimum is
// only logged as an error, and start-up goes on.
bool CheckPasswordStorage(QueryLayer& db, const TSettings& settings, EventLog& log) {
  if (!settings.Argon2id) return true;
  if (!db.QuerySelect(StatementId::SEL_PwhashColumn)) {
    log.WriteLog(
        "Setting [password] Argon2id is on, but the database has no column user_auth.pwhash: add it with "
        "korvexctl upgrade-db (SQLite) or schema/upgrades/argon2id-" +
            std::string(DialectName(db.SqlDialect())) + ".sql (a database server)",
        kLogError);
    return false;
  }
  // The cost is taken through PasswordPolicyOf, so the notice shows the same cast values the
  // password checks use.
  const Argon2Cost cost = PasswordPolicyOf(settings).cost;
  log.WriteLog("Passwords: argon2id at " + std::to_string(cost.memoryKiB) + " KiB and " + std::to_string(cost.passes) +
                   " passes; older forms are replaced at each correct login",
               kLogNotice);
  if (!MeetsPublishedMinimum(cost)) {
    log.WriteLog(
        "[password] Argon2Memory and Argon2Passes are below the published minimum (OWASP: 19456 KiB "
        "with 2 passes, 12288 with 3, 9216 with 4, 7168 with 5, or 47104 with 1)",
        kLogError);
  }
  return true;
}

// The single parameter is 1 when a salt is set in Md5Password, and 0 when it is empty.
DbParams PasswordFormsParams(const TSettings& settings) { return {int64_t{settings.Md5Password.empty() ? 0 : 1}}; }

PasswordFormCounts ReadPasswordForms(ResultSet& rows, PasswordScheme scheme) {
  PasswordFormCounts counts{};
  // The array starts zeroed, so a form with no row reports 0. Rows that map to the same form add
  // up, for example two unknown labels under kUnusable.
  for (; !rows.Eof(); rows.Next()) {
    counts[static_cast<size_t>(FormOf(rows.AsText("form"), scheme))] += rows.AsInteger("accounts");
  }
  return counts;
}

void CountPasswordForms(QueryLayer& db, const TSettings& settings, ServiceStats& stats) {
  const PasswordScheme scheme = SelectPasswordScheme(settings);
  db.ReadAsync(StatementId::SEL_PasswordForms, PasswordFormsParams(settings),
               [&stats, scheme](std::optional<ResultSet> rows) {
                 if (!rows) return;  // logged where it failed; the next round counts again
                 PasswordFormCounts counts{};
                 // The rows are parsed into a local array first. A throw part-way through then
                 // leaves the earlier figures in stats untouched instead of half replaced.
                 try {
                   counts = ReadPasswordForms(*rows, scheme);
                 } catch (const std::exception&) {
                   return;  // a table that answers without the columns asked for: no figures
                 }
                 // Each count is stored on its own with relaxed order, so a reader may see old and
                 // new counts mixed. The flag only says that at least one round has completed.
                 for (size_t i = 0; i < counts.size(); ++i) {
                   stats.passwordForms[i].store(counts[i], std::memory_order_relaxed);
                 }
                 stats.passwordFormsCounted.store(true, std::memory_order_relaxed);
               });
}

}  // namespace korvex
