// The part of the account check that runs on a worker: the account row, the
// password against its stored forms (an argon2id hash included, the slow
// part, which the main thread never runs), and the counts the guard policy may
// ask for. It touches nothing of the main thread's: what it needs travels in
// the request by value, and what it found comes back as an AccountLookup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "db/db_worker.h"
#include "db/result_set.h"
#include "login/password_check.h"

namespace korvex {

struct LookupRequest {
  std::string account;  // trimmed, lower-cased, sanitised
  Bytes password;
  PasswordPolicy passwords;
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
  // The password against the row (with argon2id on, also for an unknown
  // account: its time is a wrong password's), and the newer form to store.
  PasswordVerdict password;
  std::optional<int64_t> keySessions;  // when asked for and the count could be read
};

AccountLookup LookUpAccount(DbWorker& db, const LookupRequest& request);
// The same from the account read already made (nothing: it failed).
AccountLookup CheckAccountRows(DbWorker& db, const LookupRequest& request, std::optional<ResultSet> rows);

}  // namespace korvex
