// The account check's hops: the login's job (decryption, account read,
// password), then the procedure when asked for.
#include "login/account_checks.h"

#include <algorithm>

namespace korvex {

AccountChecks::AccountChecks(AccountChecksDeps deps, OnResult onResult)
    : d_(std::move(deps)),
      check_{d_.settings, d_.slots,       d_.db,    d_.worlds, d_.online, d_.antiBrute,
             d_.antiBruteIp, d_.lists, d_.guard, d_.log,    d_.clock, d_.stats},
      onResult_(std::move(onResult)) {}

AccountChecks::Pending& AccountChecks::For(int slot) {
  // The table is sized from the settings after the checks are made; growing
  // at the end keeps the references to the others.
  if (pending_.size() < d_.slots.Clients.size()) pending_.resize(d_.slots.Clients.size());
  return pending_[static_cast<size_t>(slot)];
}

bool AccountChecks::Busy() const {
  // Judged by time, not by the queue's length: a wave that the workers get
  // through in time waits its turn; a login that could not be answered
  // before its job's time (or the client's wait) runs out is refused now.
  const uint64_t replyWaitMs = static_cast<uint64_t>(std::max(d_.settings.ReplyWait, 1)) * 1000u;
  const uint64_t limitMs = std::min(QueryLayer::kJobTimeMs, replyWaitMs);
  return d_.db.WorkersFull() || d_.db.ExpectedJobTimeMs() > limitMs ||
         d_.db.PendingWriteCount() >= kWriteBacklogLimit;
}

void AccountChecks::CountRefusedAsBusy() const {
  if (d_.stats) ServiceStats::Add(d_.stats->loginsRefusedBusy);
}

bool AccountChecks::Begin(int slot) {
  if (!d_.slots.IsClientSlot(slot)) return false;
  if (Busy()) {
    CountRefusedAsBusy();
    return false;
  }
  For(slot) =
      Pending{++lastSerial_, d_.slots.Clients[static_cast<size_t>(slot)].ConnectionId, false, MonotonicNs()};
  return true;
}

AccountChecks::Pending* AccountChecks::Current(int slot, uint64_t serial) {
  Pending& pending = For(slot);
  if (pending.serial != serial) return nullptr;
  const TClientSlot& entry = d_.slots.Clients[static_cast<size_t>(slot)];
  if (!entry.InUse || entry.ConnectionId != pending.connection) {
    pending = {};  // the connection went while its check ran
    return nullptr;
  }
  return &pending;
}

bool AccountChecks::InFlight(int slot) const {
  return d_.slots.IsClientSlot(slot) && static_cast<size_t>(slot) < pending_.size() &&
         pending_[static_cast<size_t>(slot)].serial != 0;
}

void AccountChecks::Cancel(int slot) {
  if (InFlight(slot)) For(slot) = {};
}

bool AccountChecks::Start(int slot, Bytes credentialBlock) {
  if (!Begin(slot)) return false;
  if (SubmitLogin(slot, std::move(credentialBlock))) return true;
  For(slot) = {};
  CountRefusedAsBusy();
  return false;
}

bool AccountChecks::StartDecoded(int slot) {
  if (!Begin(slot)) return false;
  if (const std::optional<int> code = CheckBeforeLookup(slot, check_)) {
    Finish(slot, *code);
  } else if (!SubmitLogin(slot, std::nullopt)) {
    CountRefusedAsBusy();
    Finish(slot, kLoginFailure);
  }
  return true;
}

bool AccountChecks::SubmitLogin(int slot, std::optional<Bytes> credentialBlock) {
  const TClient& client = d_.slots.Clients[static_cast<size_t>(slot)].Client;
  LoginJobRequest request;
  if (credentialBlock) {
    request.credentialBlock = std::move(credentialBlock);
  } else {
    request.account = client.Account;
    request.password = client.Password;
  }
  request.c4 = d_.settings.C4;
  request.passwords = PasswordPolicyOf(d_.settings);
  request.countKeySessions = CountsKeySessions(d_.settings);
  request.adminPassword = d_.settings.AdminPassword;
  request.adminIp = d_.settings.AdminIp;
  request.hKey = client.Guard.hKey;
  request.ip = client.Ip;
  if (request.countKeySessions) request.waitTicket = d_.db.WritesBefore(StatementId::SEL_HkeyOnline, {});
  const uint64_t serial = For(slot).serial;
  return d_.db.SubmitJob(std::make_unique<LoginJob>(
      d_.loginKey, std::move(request),
      [this, slot, serial](std::optional<LoginJobResult> result) { Checked(slot, serial, std::move(result)); }));
}

void AccountChecks::Checked(int slot, uint64_t serial, std::optional<LoginJobResult> result) {
  Pending* pending = Current(slot, serial);
  if (pending == nullptr) return;
  if (!result) {
    Finish(slot, kLoginFailure);  // it waited past its time, or failed
    return;
  }
  TClient& client = d_.slots.Clients[static_cast<size_t>(slot)].Client;
  if (result->credentials) {
    // An undecipherable block leaves both empty, which the check refuses.
    if (!result->credentials->Decrypted) d_.log.WriteLog(kCredentialsUnreadable, kLogError);
    TakeCredentials(client, *result->credentials);
  }
  // The steps before the read, now that the name is known here; the same
  // steps run again after it anyway.
  if (const std::optional<int> code = CheckBeforeLookup(slot, check_)) {
    Finish(slot, *code);
    return;
  }
  if (!result->lookup) {
    Finish(slot, kLoginFailure);
    return;
  }
  pending->adminOverride = AdminOverride(client, d_.settings);
  const int code = CheckAfterLookup(slot, *result->lookup, pending->adminOverride, check_);
  if (code != kLoginNeedsProcedure) {
    Finish(slot, code);
    return;
  }
  DbParams params{int64_t{client.Uid}, client.Ip, client.Guard.hKey};
  const bool submitted = d_.db.Submit<std::optional<ResultSet>>(
      d_.db.WritesBefore(StatementId::SEL_ExecLogin, params),
      [params](DbWorker& worker) { return worker.SelectOnce(StatementId::SEL_ExecLogin, params); },
      [this, slot, serial](std::optional<std::optional<ResultSet>> verdict) { Answered(slot, serial, verdict); });
  if (!submitted) {
    client.LoggedIn = false;
    CountRefusedAsBusy();
    Finish(slot, kLoginFailure);
  }
}

void AccountChecks::Answered(int slot, uint64_t serial, const std::optional<std::optional<ResultSet>>& verdict) {
  Pending* pending = Current(slot, serial);
  if (pending == nullptr) return;
  // A call that failed, or never ran in its time, lets the login pass like an empty result.
  const std::optional<ResultSet> none;
  Finish(slot, CheckProcedureVerdict(slot, verdict ? *verdict : none, pending->adminOverride, check_));
}

void AccountChecks::Finish(int slot, int result) {
  Pending& pending = For(slot);
  if (d_.stats) d_.stats->accountCheck.Observe(MonotonicNs() - pending.startNs);
  pending = {};
  onResult_(slot, result);
}

}  // namespace korvex
