// Account checks carried out off the main thread. The RSA decryption of the
// credentials, the account read and the password check run as one job on a
// database worker, and the stored procedure (when asked for) as another; the
// steps that touch shared state (limiters, the online registry, the guard
// policy, the sessions) run here on the main thread as each job's result
// comes back. A result for a
// connection that has gone, or that stopped waiting, is dropped and changes
// nothing. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <deque>

#include "base/bytes.h"
#include "base/service_stats.h"
#include "crypto/rsa_key.h"
#include "login/check_user.h"
#include "login/credentials.h"
#include "login/login_job.h"

namespace korvex {

struct AccountChecksDeps {
  const TSettings& settings;
  SlotTables& slots;
  QueryLayer& db;
  WorldRegistry& worlds;
  TAuthUsers& online;
  TAntiBrute& antiBrute;
  TAntiBrute& antiBruteIp;
  AccessLists& lists;
  GuardPolicyDeps guard;
  EventLog& log;
  const Clock& clock;
  const RsaKey& loginKey;  // read-only after start-up: the workers use it as it is
  ServiceStats* stats = nullptr;
};

class AccountChecks {
 public:
  // Where a finished check's result code goes, on the main thread.
  using OnResult = std::function<void(int slot, int result)>;
  // Writes queued and not yet done above which new logins are refused: the
  // writer then has a backlog a login would only lengthen, while world
  // servers' reports still find room.
  static constexpr size_t kWriteBacklogLimit = 3072;

  AccountChecks(AccountChecksDeps deps, OnResult onResult);
  AccountChecks(const AccountChecks&) = delete;
  AccountChecks& operator=(const AccountChecks&) = delete;

  // Decrypts the login request's credential block on a worker and checks the
  // account there in the same job. False, with nothing started, when the
  // daemon cannot take the check now: it could not be answered in time (the
  // workers' queue is that long, or full), or the writer's backlog is full.
  bool Start(int slot, Bytes credentialBlock);
  // The check of a session whose Account and Password are set already: the
  // steps before the read run here first.
  bool StartDecoded(int slot);
  // The connection stopped waiting: what is in flight for it is dropped.
  void Cancel(int slot);
  bool InFlight(int slot) const;

 private:
  struct Pending {
    uint64_t serial = 0;      // 0: nothing in flight
    uint64_t connection = 0;  // the connection the check is for
    bool adminOverride = false;
    uint64_t startNs = 0;
  };

  bool Busy() const;
  void CountRefusedAsBusy() const;
  Pending* Current(int slot, uint64_t serial);
  bool Begin(int slot);
  // The login's job for the session in `slot`, with the block to decipher or
  // (nothing) the session's name and password.
  bool SubmitLogin(int slot, std::optional<Bytes> credentialBlock);
  void Checked(int slot, uint64_t serial, std::optional<LoginJobResult> result);
  void Answered(int slot, uint64_t serial, const std::optional<std::optional<ResultSet>>& verdict);
  void Finish(int slot, int result);

  AccountChecksDeps d_;
  CheckUserDeps check_;
  OnResult onResult_;
  Pending& For(int slot);

  std::deque<Pending> pending_;  // by client slot
  uint64_t lastSerial_ = 0;
};

}  // namespace korvex
