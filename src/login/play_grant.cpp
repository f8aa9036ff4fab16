// PlayOk, the trader token and the login records.
#include "login/play_grant.h"

#include "login/client_messages.h"
#include "login/client_wire.h"

namespace korvex {

void PlayGrant::ProcessPlayOk(int slot, int worldId, int32_t playKey, bool keptHere) {
  if (!slots_.IsClientSlot(slot)) return;
  TClient& client = slots_.Clients[slot].Client;
  // The record goes first, and the replies wait for it: a client that holds
  // its key has its login in the database, whatever happens to the daemon next.
  if (!RecordLogin(slot, client)) {
    RefuseUnrecorded(slot);
    return;
  }
  if (client.Trader && (client.TraderPaid || settings_.TraderAdv == 0)) {
    replies_.Send(slot, TraderMessageBody(client.SessionId, client.Uid, settings_.TraderKey), false);
  }
  replies_.Send(slot, PlayOkBody(playKey, client.Uid), false,
                [this, keptHere, worldId, playKey, uid = client.Uid, account = client.Account,
                 session = static_cast<int32_t>(client.SessionId)] {
                  if (keptHere) keys_.Issue(uid, account, session, worldId, playKey);
                  if (stats_) ServiceStats::Add(stats_->playGrants);
                });
}

bool PlayGrant::RecordFailed(int slot) {
  if (!slots_.IsClientSlot(slot)) return false;
  if (slots_.Clients[slot].Client.Answering != client_wire::RequestPlay::kOpcode) return false;
  RefuseUnrecorded(slot);
  return true;
}

void PlayGrant::RefuseUnrecorded(int slot) {
  const TClient& client = slots_.Clients[slot].Client;
  replies_.GiveUp(slot);
  replies_.Send(slot, PlayFailBody(client_wire::PlayFail::kSystemError), false);
  log_.WriteLog(client.Account + " - play refused, the login could not be recorded (" + client.Ip + ")", kLogAuth);
  if (stats_) ServiceStats::Add(stats_->playRefusals);
}

bool PlayGrant::RecordLogin(int slot, const TClient& client) {
  const uint64_t connection = slots_.Clients[static_cast<size_t>(slot)].ConnectionId;
  // A failed statement is the query layer's to log.
  const bool recorded =
      settings_.ExtGuard
          ? db_.QueueWrite(StatementId::UPD_LoginGuard,
                           {int64_t{client.WorldId}, client.Ip, client.Guard.hKey, int64_t{client.Guard.CheatSum},
                            int64_t{client.Uid}},
                           connection)
          : db_.QueueWrite(StatementId::UPD_Login, {int64_t{client.WorldId}, client.Ip, int64_t{client.Uid}},
                           connection);
  if (!recorded) return false;
  return !settings_.LogDb ||
         db_.QueueWrite(StatementId::INS_PlayLog, {client.Account, client.Ip, client.Guard.hKey}, connection);
}

}  // namespace korvex
