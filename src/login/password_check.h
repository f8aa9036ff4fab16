// The password of a login against the forms an account row stores, and the
// write that stores a newer form when the password was right: the salted MD5
// form in place of the digest, or argon2id in place of any older form and of
// an argon2id hash below the configured cost. Runs on a worker; it reads only
// what it is given.
//
// With argon2id on, every check computes exactly one argon2id hash whatever
// the outcome (an unknown account or a wrong password under an older form
// verifies against a dummy string at the configured cost), so the time of a
// refusal does not tell whether the account exists or how it is stored. A
// stored string the daemon will not verify is the one exception: it costs no
// hash at all (its refusal, a failure, is told apart by its code anyway), so
// no row can make a check cost more than the ceiling of the policy.
#pragma once

#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/settings.h"
#include "crypto/argon2id.h"
#include "crypto/password.h"
#include "db/catalogue.h"
#include "db/result_set.h"

namespace korvex {

// The site's password storage, copied from the settings for a worker.
struct PasswordPolicy {
  PasswordScheme scheme = PasswordScheme::Legacy;
  std::string md5Salt;    // [ext] md5password; empty: the salted form is off
  bool argon2id = false;  // [password] Argon2id
  Argon2Cost cost;        // [password] Argon2Memory, Argon2Passes
  // [password] Argon2CheckLimit: a stored hash may ask for at most this many
  // times the work of `cost`; one asking for more is refused, never computed.
  uint32_t checkLimit = 4;
  uint64_t MaxWork() const { return Argon2Work(cost) * checkLimit; }
};

PasswordPolicy PasswordPolicyOf(const TSettings& settings);

// A write with every value bound, the account's name included.
struct PasswordWrite {
  StatementId statement;
  DbParams params;
};

struct PasswordVerdict {
  bool ok = false;
  // The stored argon2id string cannot be verified: the check ends as a
  // failure, not as a wrong password.
  bool unusable = false;
  // Unusable because it asks for more work than the policy's ceiling.
  bool overCost = false;
  // For the log when not empty: why the stored string is unusable, or why a
  // newer form could not be made. Never names the password or a hash.
  std::string problem;
  std::optional<PasswordWrite> store;  // the newer form, when the password was right
  int hashes = 0;                      // argon2id hashes computed, the dummy's included
};

// `row` is the account's row, or null for an unknown account. Throws
// std::runtime_error when the row lacks the `password` column.
PasswordVerdict CheckPassword(const ResultSet* row, const std::string& account, const Bytes& password,
                              const PasswordPolicy& policy);

// The values of INS_AuthForms and UPD_AuthForms (after the account name) for
// a new password: the argon2id form alone when the policy has it, else the
// salted form or the digest. Throws std::runtime_error when the hash cannot
// be computed.
struct StoredForms {
  Bytes password;
  std::string md5password;
  std::string pwhash;
};
StoredForms FormsForNewPassword(const Bytes& password, const PasswordPolicy& policy);

}  // namespace korvex
