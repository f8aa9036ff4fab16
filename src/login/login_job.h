// A login's one trip to a worker: the credential block deciphered, the
// account row read once the writes queued before the login on that account
// are done, and the password checked against it. The main thread sees the
// login again only with the result. Everything the job needs travels in it by
// value; it touches nothing of the main thread's.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "crypto/rsa_key.h"
#include "db/worker_job.h"
#include "login/account_lookup.h"
#include "login/credentials.h"

namespace korvex {

struct LoginJobRequest {
  // The credential block to decipher; nothing when the session's name and
  // password are known already (then in `account` and `password`).
  std::optional<Bytes> credentialBlock;
  bool c4 = false;
  std::string account;
  std::string password;
  PasswordPolicy passwords;
  bool countKeySessions = false;
  std::string adminPassword;  // [admin] password and ip, for the override
  std::string adminIp;
  std::string hKey;
  std::string ip;
  // A write every read of the job must see besides those on its account
  // (the key-session count reads every row); 0 when none.
  uint64_t waitTicket = 0;
};

struct LoginJobResult {
  std::optional<LoginCredentials> credentials;  // when a block was deciphered
  // Nothing when the name or the password is empty: nothing was read.
  std::optional<AccountLookup> lookup;
};

class LoginJob : public ValueJob<LoginJobResult> {
 public:
  // `loginKey` is read-only while the daemon runs and outlives the job.
  LoginJob(const RsaKey& loginKey, LoginJobRequest request, std::function<void(std::optional<LoginJobResult>)> done);

  std::optional<PlannedRead> Prepare(DbWorker& worker) override;
  void Finish(DbWorker& worker, std::optional<ResultSet> rows) override;

 private:
  const RsaKey& key_;
  LoginJobRequest request_;
  LoginJobResult result_;
  LookupRequest lookup_;
  bool reading_ = false;   // the account read was planned
  uint64_t waitedFor_ = 0;  // the last write the read waited for
};

}  // namespace korvex
