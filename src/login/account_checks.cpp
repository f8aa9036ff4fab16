// The account check's three hops: decryption, the account read, the procedure.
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
  return d_.db.WorkersFull() || d_.db.PendingWriteCount() >= kWriteBacklogLimit;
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
  const uint64_t serial = For(slot).serial;
  const bool submitted = d_.db.Submit<LoginCredentials>(
      0,
      [&key = d_.loginKey, block = std::move(credentialBlock), c4 = d_.settings.C4](DbWorker&) {
        return DecryptCredentials(block, key, c4);
      },
      [this, slot, serial](std::optional<LoginCredentials> credentials) { Decrypted(slot, serial, credentials); });
  if (!submitted) {
    For(slot) = {};
    CountRefusedAsBusy();
  }
  return submitted;
}

bool AccountChecks::StartDecoded(int slot) {
  if (!Begin(slot)) return false;
  Continue(slot, For(slot));
  return true;
}

void AccountChecks::Decrypted(int slot, uint64_t serial, const std::optional<LoginCredentials>& credentials) {
  Pending* pending = Current(slot, serial);
  if (pending == nullptr) return;
  if (!credentials) {
    Finish(slot, kLoginFailure);  // it waited past its time for a worker
    return;
  }
  // An undecipherable block leaves both empty, which the check refuses.
  if (!credentials->Decrypted) d_.log.WriteLog(kCredentialsUnreadable, kLogError);
  TakeCredentials(d_.slots.Clients[static_cast<size_t>(slot)].Client, *credentials);
  Continue(slot, *pending);
}

void AccountChecks::Continue(int slot, Pending& pending) {
  if (const std::optional<int> code = CheckBeforeLookup(slot, check_)) {
    Finish(slot, *code);
    return;
  }
  const TClient& client = d_.slots.Clients[static_cast<size_t>(slot)].Client;
  pending.adminOverride = AdminOverride(client, d_.settings);
  pending.seenWrites = d_.db.LastQueued();
  uint64_t waitFor = d_.db.WritesBefore(StatementId::SEL_Account, {client.Account});
  if (CountsKeySessions(d_.settings)) {
    waitFor = std::max(waitFor, d_.db.WritesBefore(StatementId::SEL_HkeyOnline, {}));
  }
  if (!SubmitLookup(slot, pending.serial, waitFor)) Finish(slot, kLoginFailure);
}

bool AccountChecks::SubmitLookup(int slot, uint64_t serial, uint64_t waitTicket) {
  Pending& pending = For(slot);
  pending.waitedFor = waitTicket;
  const LookupRequest request =
      MakeLookupRequest(d_.slots.Clients[static_cast<size_t>(slot)].Client, d_.settings, pending.adminOverride);
  const bool submitted = d_.db.Submit<AccountLookup>(
      waitTicket, [request](DbWorker& worker) { return LookUpAccount(worker, request); },
      [this, slot, serial](std::optional<AccountLookup> lookup) { LookedUp(slot, serial, lookup); });
  if (!submitted) CountRefusedAsBusy();
  return submitted;
}

void AccountChecks::LookedUp(int slot, uint64_t serial, const std::optional<AccountLookup>& lookup) {
  Pending* pending = Current(slot, serial);
  if (pending == nullptr) return;
  if (!lookup) {
    Finish(slot, kLoginFailure);
    return;
  }
  // A read by name learns the uid only now; a write on that uid queued before
  // the read began and not waited for must come first: the read runs again
  // after it (twice at most; writes keep their order, so that is plenty).
  if (lookup->found && pending->rereads < 2 && lookup->row.HasColumn("uid") && !lookup->row.IsNull("uid")) {
    const uint64_t uidWrite = d_.db.UidWriteUpTo(lookup->row.AsInteger("uid"), pending->seenWrites);
    if (uidWrite > pending->waitedFor) {
      ++pending->rereads;
      if (!SubmitLookup(slot, serial, uidWrite)) Finish(slot, kLoginFailure);
      return;
    }
  }
  const int result = CheckAfterLookup(slot, *lookup, pending->adminOverride, check_);
  if (result != kLoginNeedsProcedure) {
    Finish(slot, result);
    return;
  }
  TClient& client = d_.slots.Clients[static_cast<size_t>(slot)].Client;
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
