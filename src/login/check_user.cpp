// The account check, step by step in its fixed order.
#include "login/check_user.h"

#include <algorithm>

#include "base/mask.h"
#include "crypto/password.h"
#include "db/sql_date_time.h"
#include "session/packet.h"
#include "world/link_messages.h"

namespace korvex {
namespace {

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

class AccountCheck {
 public:
  AccountCheck(TClient& client, int slot, CheckUserDeps& context)
      : client_(client), slot_(slot), ctx_(context), s_(context.settings) {}

  int Run();
  int Result() const { return result_; }

 private:
  bool DuplicateSession() const;
  bool Locked();
  bool PasswordMatches(const ResultSet& row);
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
  // The connection whose reply waits for the writes the check makes.
  uint64_t Connection() const { return ctx_.slots.Clients[static_cast<size_t>(slot_)].ConnectionId; }
  int GuardAndProcedure();

  TClient& client_;
  int slot_;
  CheckUserDeps& ctx_;
  const TSettings& s_;
  int result_ = kLoginFailure;
  bool override_ = false;
};

int AccountCheck::Run() {
  if (client_.Account.empty() || client_.Password.empty()) return kLoginWrongCredentials;
  if (DuplicateSession()) return kLoginInUse;
  if (Locked()) return kLoginLimited;

  if (!ctx_.db.QuerySelect(StatementId::SEL_Account, {client_.Account})) return kLoginFailure;
  const ResultSet& row = ctx_.db.Result();
  if (row.IsEmpty()) {
    if (s_.AntiBruteIP) ctx_.antiBruteIp.Fail(client_.Ip);
    return kLoginWrongCredentials;
  }

  client_.LoginFlag = static_cast<int32_t>(row.AsInteger("login_flag"));
  client_.WarnFlag = static_cast<int32_t>(row.AsInteger("warn_flag"));
  if (row.HasColumn("premium_expire")) {
    const LocalDateTime expire = row.AsDateTime("premium_expire");
    if (!IsZeroDateTime(expire) && NowLaterThan(expire)) client_.LoginFlag &= ~0x400;
  }
  override_ =
      !s_.AdminPassword.empty() && client_.Password == s_.AdminPassword && MatchesMaskList(client_.Ip, s_.AdminIp);
  if (row.HasColumn("special_gates")) {
    client_.SpecialGates = static_cast<uint8_t>(std::clamp<int64_t>(row.AsInteger("special_gates"), 0, 9));
  }

  if (PasswordMatches(row)) {
    if (s_.AntiBrute) ctx_.antiBrute.Reset(AccountBruteKey(client_.Account, client_.Ip));
  } else if (!Overridden("password")) {
    if (s_.AntiBrute) ctx_.antiBrute.Fail(AccountBruteKey(client_.Account, client_.Ip));
    if (s_.AntiBruteIP) ctx_.antiBruteIp.Fail(client_.Ip);
    return kLoginWrongCredentials;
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

  // Everything below may run other statements, which replace the result set.
  const int32_t worldId = ctx_.online.ServerOf(client_.Uid, client_.Account);
  if (worldId >= 0) {
    result_ = kLoginInUse;
    Kick(worldId);
    return kLoginInUse;
  }
  return GuardAndProcedure();
}

int AccountCheck::GuardAndProcedure() {
  if (s_.ExtGuard && !GuardCheckUser(client_, ctx_.guard) && !Overridden("guard")) {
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

  if (s_.ExecLogin &&
      ctx_.db.QuerySelect(StatementId::SEL_ExecLogin, {int64_t{client_.Uid}, client_.Ip, client_.Guard.hKey})) {
    const ResultSet& verdict = ctx_.db.Result();
    if (!verdict.IsEmpty() && verdict.AsInteger("ok") == 0 && !Overridden("ExecLogin")) {
      return kLoginProcedureRefused;
    }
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

bool AccountCheck::PasswordMatches(const ResultSet& row) {
  const Bytes password = ToBytes(client_.Password);
  bool ok = EncryptPassword(password, SelectPasswordScheme(s_)) == row.AsBytes("password");
  if (s_.Md5Password.empty()) return ok;
  const std::string stored = row.AsText("md5password");
  const std::string salted = Md5Password(password, s_.Md5Password);
  if (!stored.empty()) return salted == stored;
  if (ok) ctx_.db.QueueWrite(StatementId::UPD_Md5Password, {salted, client_.Account}, Connection());
  return ok;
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

int CheckUser(int slot, CheckUserDeps& context) {
  if (!context.slots.IsClientSlot(slot)) {
    context.log.ReportError("CheckUser", 0);
    return kLoginFailure;
  }
  TClient& client = context.slots.Clients[static_cast<size_t>(slot)].Client;
  AccountCheck check(client, slot, context);
  try {
    return check.Run();
  } catch (...) {
    context.log.ReportError("CheckUser", 0);
    return check.Result();
  }
}

}  // namespace korvex
