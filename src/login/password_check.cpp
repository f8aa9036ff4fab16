// Password forms, newest first, and what a right password stores in their place.
#include "login/password_check.h"

#include <algorithm>
#include <stdexcept>

namespace korvex {
namespace {

// What the `password` column holds once a newer form has taken its place.
const Bytes kClearedDigest{0, 0, 0, 0};

PasswordWrite StoreForms(const StoredForms& forms, const std::string& account) {
  return {StatementId::UPD_AuthForms, {forms.password, forms.md5password, forms.pwhash, account}};
}

// The argon2id form at the configured cost in place of whatever the row holds.
// A hash that cannot be computed leaves the row as it is; the login goes on.
void StoreArgon2(const std::string& account, const Bytes& password, const PasswordPolicy& policy,
                 PasswordVerdict& out) {
  std::optional<std::string> fresh = HashArgon2id(password, policy.cost);
  if (!fresh) {
    out.problem = "the argon2id form could not be computed (not enough memory?); the stored form stays";
    return;
  }
  ++out.hashes;
  out.store = StoreForms({kClearedDigest, std::string(), std::move(*fresh)}, account);
}

std::string StoredArgon2(const ResultSet& row) {
  return row.HasColumn("pwhash") ? row.AsText("pwhash") : std::string();
}

// The argon2id form alone decides; a right password below the configured cost is hashed anew.
void CheckArgon2(const std::string& stored, const std::string& account, const Bytes& password,
                 const PasswordPolicy& policy, PasswordVerdict& out) {
  if (const ParsedArgon2 asked = ParseArgon2id(stored); asked.params && Argon2Work(*asked.params) > policy.MaxWork()) {
    const Argon2Params& p = *asked.params;
    out.unusable = true;
    out.overCost = true;
    out.problem = "asks for m=" + std::to_string(p.memoryKiB) + ", t=" + std::to_string(p.passes) +
                  ", p=" + std::to_string(p.lanes) + ", more than " + std::to_string(policy.checkLimit) +
                  " times the configured cost allows ([password] Argon2CheckLimit); not verified";
    return;
  }
  Argon2Verdict verdict = VerifyArgon2id(stored, password);
  if (verdict.ran) ++out.hashes;
  if (verdict.outcome == Argon2Verdict::Unusable) {
    out.unusable = true;
    out.problem = std::move(verdict.problem);
    return;
  }
  out.ok = verdict.outcome == Argon2Verdict::Match;
  if (!out.ok || !policy.argon2id) return;
  const ParsedArgon2 parsed = ParseArgon2id(stored);
  if (!parsed.params || !BelowCost(*parsed.params, policy.cost)) return;
  StoreArgon2(account, password, policy, out);
}

// The salted form when the site uses it and the account has it, the digest otherwise.
void CheckOlderForms(const ResultSet& row, const std::string& account, const Bytes& password,
                     const PasswordPolicy& policy, PasswordVerdict& out) {
  const bool digest = EncryptPassword(password, policy.scheme) == row.AsBytes("password");
  const std::string salted = policy.md5Salt.empty() ? std::string() : row.AsText("md5password");
  out.ok = salted.empty() ? digest : Md5Password(password, policy.md5Salt) == salted;
  if (!out.ok) return;
  if (policy.argon2id) {
    StoreArgon2(account, password, policy, out);
    return;
  }
  if (!policy.md5Salt.empty() && salted.empty()) {
    out.store = PasswordWrite{StatementId::UPD_Md5Password, {Md5Password(password, policy.md5Salt), account}};
  }
}

}  // namespace

PasswordPolicy PasswordPolicyOf(const TSettings& settings) {
  PasswordPolicy policy;
  policy.scheme = SelectPasswordScheme(settings);
  policy.md5Salt = settings.Md5Password;
  policy.argon2id = settings.Argon2id;
  policy.cost = {static_cast<uint32_t>(settings.Argon2MemoryKiB), static_cast<uint32_t>(settings.Argon2Passes)};
  policy.checkLimit = static_cast<uint32_t>(std::max(settings.Argon2CheckLimit, 1));
  return policy;
}

PasswordVerdict CheckPassword(const ResultSet* row, const std::string& account, const Bytes& password,
                              const PasswordPolicy& policy) {
  PasswordVerdict out;
  if (row != nullptr) {
    if (!row->HasColumn("password")) throw std::runtime_error("the account row lacks the password column");
    const std::string stored = StoredArgon2(*row);
    if (!stored.empty()) {
      CheckArgon2(stored, account, password, policy, out);
    } else {
      CheckOlderForms(*row, account, password, policy, out);
    }
  }
  // Every check of a site on argon2id costs one hash, whatever it found, but
  // for a stored string that is not verified: its failure tells itself apart.
  if (policy.argon2id && out.hashes == 0 && !out.unusable) {
    (void)VerifyArgon2id(DummyArgon2id(policy.cost), password);
    ++out.hashes;
  }
  return out;
}

StoredForms FormsForNewPassword(const Bytes& password, const PasswordPolicy& policy) {
  if (policy.argon2id) {
    std::optional<std::string> hash = HashArgon2id(password, policy.cost);
    if (!hash) throw std::runtime_error("the argon2id form could not be computed (not enough memory?)");
    return {kClearedDigest, std::string(), std::move(*hash)};
  }
  if (!policy.md5Salt.empty()) return {kClearedDigest, Md5Password(password, policy.md5Salt), std::string()};
  return {EncryptPassword(password, policy.scheme), std::string(), std::string()};
}

}  // namespace korvex
