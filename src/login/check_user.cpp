// The account check, step by step in its fixed order.
#include "login/check_user.h"

#include <algorithm>

#include "base/mask.h"
#include "db/sql_date_time.h"
#include "session/packet.h"
#include "world/link_messages.h"

namespace korvex {
namespace {

// The steps around the account row; each part runs guarded, and an
// unexpected error ends the check with the result it had reached.
class AccountCheck {
 public:
  AccountCheck(int slot, bool adminOverride, CheckUserDeps& context)
      : client_(context.slots.Clients[static_cast<size_t>(slot)].Client),
        slot_(slot),
        ctx_(context),
        s_(context.settings),
        override_(adminOverride) {}

  int Result() const { return result_; }

  std::optional<int> BeforeLookup();
  int AfterLookup(const AccountLookup& lookup);
  int ProcedureVerdict(const std::optional<ResultSet>& verdict);

 private:
  bool DuplicateSession() const;
  bool Locked();
  // A wrong password, or a name no account has: both limiters count it.
  int FailPassword();
  bool Blocked(const ResultSet& row) const;
  // With the override the refusal is logged and the check goes on; otherwise
  // the caller ends with its code.
  bool Overridden(std::string_view what) {
    if (!override_) return false;
    ctx_.log.WriteLog(client_.Account + " - " + std::string(what) + " (ADMIN)", kLogNotice);
    return true;
  }
  bool NowLaterThan(const LocalDateTime& t) const { return CompareDateTime(ctx_.clock.Now(), t) > 0; }
  bool NowEarlierThan(const LocalDateTime& t) const { return CompareDateTime(ctx_.clock.Now(), t) < 0; }
  void Kick(int32_t worldId);
  int Guard(const AccountLookup& lookup);
  // The connection whose reply waits for the writes the check makes.
  uint64_t Connection() const { return ctx_.slots.Clients[static_cast<size_t>(slot_)].ConnectionId; }

  TClient& client_;
  int slot_;
  CheckUserDeps& ctx_;
  const TSettings& s_;
  bool override_;
  int result_ = kLoginFailure;
};

std::optional<int> AccountCheck::BeforeLookup() {
  if (client_.Account.empty() || client_.Password.empty()) return kLoginWrongCredentials;
  if (DuplicateSession()) return kLoginInUse;
  if (Locked()) return kLoginLimited;
  return std::nullopt;
}

int AccountCheck::AfterLookup(const AccountLookup& lookup) {
  if (ctx_.stats) {
    ctx_.stats->passwordHashes.fetch_add(static_cast<uint64_t>(lookup.password.hashes), std::memory_order_relaxed);
    if (lookup.password.overCost) ServiceStats::Add(ctx_.stats->passwordsOverCost);
  }
  if (lookup.failed) return kLoginFailure;
  // The session may have changed while the row was read: another connection
  // logged in meanwhile, or a failure locked the limiter.
  if (const std::optional<int> code = BeforeLookup()) return *code;
  // An unknown name counts against both limiters like a wrong password, so a
  // name locks after as many tries whether it exists or not.
  if (!lookup.found) return FailPassword();
  const ResultSet& row = lookup.row;
  client_.LoginFlag = static_cast<int32_t>(row.AsInteger("login_flag"));
  client_.WarnFlag = static_cast<int32_t>(row.AsInteger("warn_flag"));
  if (row.HasColumn("premium_expire")) {
    const LocalDateTime expire = row.AsDateTime("premium_expire");
    if (!IsZeroDateTime(expire) && NowLaterThan(expire)) client_.LoginFlag &= ~0x400;
  }
  if (row.HasColumn("special_gates")) {
    client_.SpecialGates = static_cast<uint8_t>(std::clamp<int64_t>(row.AsInteger("special_gates"), 0, 9));
  }
  if (lookup.unexpected) throw std::runtime_error("the account row lacks a password column");

  const PasswordVerdict& password = lookup.password;
  if (!password.problem.empty()) {
    ctx_.log.WriteLog("Stored password of " + client_.Account + ": " + password.problem, kLogError);
  }
  // A stored form the daemon cannot verify is its failure, not the player's:
  // no limiter counts it.
  if (password.unusable && !Overridden("password")) return kLoginFailure;
  if (password.ok) {
    // Queued for this connection: its reply waits for the write, whose failure
    // is logged and changes nothing else.
    if (password.store) ctx_.db.QueueWrite(password.store->statement, password.store->params, Connection());
    if (s_.AntiBrute) ctx_.antiBrute.Reset(AccountBruteKey(client_.Account, client_.Ip));
  } else if (!password.unusable && !Overridden("password")) {
    return FailPassword();
  }

  if (Blocked(row) && !Overridden("banned")) return kLoginBlocked;
  if (s_.ExtMask) {
    const std::string mask = row.AsText("mask");
    if (!mask.empty() && !MatchesMaskList(client_.Ip, mask) && !Overridden("mask")) return kLoginOutsideMask;
  }
  if (s_.ExtHbind) {
    const std::string hbind = row.AsText("hbind");
    if (!hbind.empty() && !MatchesMaskList(client_.Guard.hKey, hbind) && !Overridden("hbind")) {
      return kLoginOutsideHBind;
    }
  }
  const size_t worldCount = ctx_.worlds.GameServers.size();
  const int testWorlds = ctx_.worlds.TestServerCount;
  if (s_.Test || testWorlds > 0) {
    client_.Tester = client_.LoginFlag == 16 || ctx_.lists.TestIds.Contains(client_.Account);
    const bool restricted = s_.Test || worldCount == static_cast<size_t>(testWorlds);
    if (restricted && !client_.Tester && !Overridden("test")) return kLoginNotTester;
  }

  client_.TraderPaid = false;
  if (s_.TraderAdv > 0) client_.TraderPaid = NowEarlierThan(row.AsDateTime("adv"));
  client_.Uid = static_cast<int32_t>(row.AsInteger("uid"));
  client_.WorldId = static_cast<uint8_t>(row.AsInteger("last_world") & 0xFF);

  const int32_t worldId = ctx_.online.ServerOf(client_.Uid, client_.Account);
  if (worldId >= 0) {
    result_ = kLoginInUse;
    Kick(worldId);
    return kLoginInUse;
  }
  return Guard(lookup);
}

int AccountCheck::Guard(const AccountLookup& lookup) {
  GuardPolicyDeps guard = ctx_.guard;
  guard.countHKeySessions = [&lookup](const TClient&) { return lookup.keySessions; };
  if (s_.ExtGuard && !GuardCheckUser(client_, guard) && !Overridden("guard")) {
    if (client_.Guard.CheatSum > 0) {
      ctx_.db.QueueWrite(StatementId::UPD_GuardPenalty,
                         {client_.Ip, client_.Guard.hKey, int64_t{client_.Guard.CheatSum}, int64_t{client_.Uid}},
                         Connection());
    }
    return kLoginGuardRefused;
  }
  if (override_) client_.Guard.CheatSum = 0;

  if (!client_.Guard.Present && client_.Trader) {
    ctx_.log.WriteLog("Trader (ID=" + client_.Account + ")", kLogGuardNote);
    if (s_.TraderAdv == 2 && !client_.TraderPaid) {
      ctx_.log.WriteLog("TraderAdv expired (ID=" + client_.Account + ")", kLogGuardNote);
      return kLoginGuardRefused;
    }
  }
  // Logged in already while the procedure runs: a second login of the same
  // account and password meanwhile is "in use", as it would be after it.
  client_.LoggedIn = true;
  return s_.ExecLogin ? kLoginNeedsProcedure : kLoginOk;
}

int AccountCheck::ProcedureVerdict(const std::optional<ResultSet>& verdict) {
  // A failed call or an empty result lets the login pass.
  if (verdict && !verdict->IsEmpty() && verdict->AsInteger("ok") == 0 && !Overridden("ExecLogin")) {
    client_.LoggedIn = false;
    return kLoginProcedureRefused;
  }
  client_.LoggedIn = true;
  return kLoginOk;
}

bool AccountCheck::DuplicateSession() const {
  for (int other = 1; other < ctx_.slots.ClientsInUseEnd(); ++other) {
    if (other == slot_) continue;
    const TClientSlot& s = ctx_.slots.Clients[static_cast<size_t>(other)];
    if (s.InUse && s.Client.LoggedIn && s.Client.Account == client_.Account && s.Client.Password == client_.Password) {
      return true;
    }
  }
  return false;
}

bool AccountCheck::Locked() {
  if (s_.AntiBrute && ctx_.antiBrute.IsLocked(AccountBruteKey(client_.Account, client_.Ip))) return true;
  return s_.AntiBruteIP && ctx_.antiBruteIp.IsLocked(client_.Ip);
}

int AccountCheck::FailPassword() {
  if (s_.AntiBrute) ctx_.antiBrute.Fail(AccountBruteKey(client_.Account, client_.Ip));
  if (s_.AntiBruteIP) ctx_.antiBruteIp.Fail(client_.Ip);
  return kLoginWrongCredentials;
}

bool AccountCheck::Blocked(const ResultSet& row) const {
  return row.AsInteger("pay_stat") == 0 || row.AsInteger("block_flag") != 0 || row.AsInteger("block_flag2") != 0 ||
         NowEarlierThan(row.AsDateTime("block_end_date"));
}

void AccountCheck::Kick(int32_t worldId) {
  const int index = ctx_.worlds.FindServer(worldId);
  if (index < 0) return;
  const bool emulator = ctx_.worlds.GameServers[static_cast<size_t>(index)].IsZarnJ;
  ctx_.worlds.SendToServer(KickRequest(emulator, client_.Uid, client_.Account), index);
}

// Runs one part guarded: an unexpected error is reported and the check ends
// with the result it had reached; it never leaves the session logged in.
template <typename Part>
auto Guarded(int slot, CheckUserDeps& context, bool adminOverride, Part&& part)
    -> decltype(part(std::declval<AccountCheck&>())) {
  if (!context.slots.IsClientSlot(slot)) {
    context.log.ReportError("CheckUser", 0);
    return kLoginFailure;
  }
  AccountCheck check(slot, adminOverride, context);
  try {
    return part(check);
  } catch (...) {
    context.slots.Clients[static_cast<size_t>(slot)].Client.LoggedIn = false;
    context.log.ReportError("CheckUser", 0);
    return check.Result();
  }
}

}  // namespace

Bytes KickRequest(bool emulatorDialect, int32_t uid, std::string_view account) {
  Bytes payload;
  if (emulatorDialect) {
    WriteC(payload, zarn_out::kKick);
    const Bytes wide = NarrowToWide(account);
    payload.insert(payload.end(), wide.begin(), wide.end());
  } else {
    WriteC(payload, native_out::kKick);
    WriteD(payload, static_cast<uint32_t>(uid));
    WriteS(payload, account);
  }
  return payload;
}

bool AdminOverride(const TClient& client, const TSettings& settings) {
  return !settings.AdminPassword.empty() && client.Password == settings.AdminPassword &&
         MatchesMaskList(client.Ip, settings.AdminIp);
}

bool CountsKeySessions(const TSettings& settings) {
  return settings.ExtGuard && settings.MaxWin != 0 && settings.HMaxWin;
}

LookupRequest MakeLookupRequest(const TClient& client, const TSettings& settings, bool adminOverride) {
  LookupRequest request;
  request.account = client.Account;
  request.password.assign(client.Password.begin(), client.Password.end());
  request.passwords = PasswordPolicyOf(settings);
  request.countKeySessions = CountsKeySessions(settings);
  request.adminOverride = adminOverride;
  request.hKey = client.Guard.hKey;
  request.ip = client.Ip;
  return request;
}

std::optional<int> CheckBeforeLookup(int slot, CheckUserDeps& context) {
  return Guarded(slot, context, false, [](AccountCheck& check) -> std::optional<int> { return check.BeforeLookup(); });
}

int CheckAfterLookup(int slot, const AccountLookup& lookup, bool adminOverride, CheckUserDeps& context) {
  return Guarded(slot, context, adminOverride, [&](AccountCheck& check) { return check.AfterLookup(lookup); });
}

int CheckProcedureVerdict(int slot, const std::optional<ResultSet>& verdict, bool adminOverride,
                          CheckUserDeps& context) {
  return Guarded(slot, context, adminOverride, [&](AccountCheck& check) { return check.ProcedureVerdict(verdict); });
}

}  // namespace korvex
