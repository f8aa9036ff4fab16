// The part of the account check that runs on a worker: the account row, the
// password against its stored form, and the counts the guard policy may ask
// for. It touches nothing of the main thread's: what it needs travels in the
// request by value, and what it found comes back as an AccountLookup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "crypto/password.h"
#include "db/db_worker.h"
#include "db/result_set.h"

namespace korvex {

struct LookupRequest {
  std::string account;  // trimmed, lower-cased, sanitised
  Bytes password;
  PasswordScheme scheme = PasswordScheme::Legacy;
  std::string md5Salt;  // [ext] md5password; empty: that form is off
  // The guard's window rule counts other sessions of this key and address;
  // it is asked only once the password passed, or the admin override holds.
  bool countKeySessions = false;
  bool adminOverride = false;
  std::string hKey;
  std::string ip;
};

struct AccountLookup {
  bool failed = false;      // a statement failed (noted for the log): the check ends as a failure
  bool unexpected = false;  // the row lacked a column the check reads: an unexpected error
  bool found = false;       // the account exists; `row` holds it
  ResultSet row;
  bool passwordOk = false;
  // The salted form to store when a correct password had only the legacy
  // form and the salted one is in use; empty otherwise.
  std::string migrateTo;
  std::optional<int64_t> keySessions;  // when asked for and the count could be read
};

AccountLookup LookUpAccount(DbWorker& db, const LookupRequest& request);

}  // namespace korvex
