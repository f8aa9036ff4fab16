// PlayOk, the trader token and the login records.
#include "login/play_grant.h"

#include "login/client_messages.h"

namespace korvex {

void PlayGrant::ProcessPlayOk(int slot, int /*worldId*/, int32_t playKey) {
  if (!slots_.IsClientSlot(slot)) return;
  TClient& client = slots_.Clients[slot].Client;
  // The record goes first, and the replies wait for it: a client that holds
  // its key has its login in the database, whatever happens to the daemon next.
  RecordLogin(slot, client);
  if (client.Trader && (client.TraderPaid || settings_.TraderAdv == 0)) {
    replies_.Send(slot, TraderMessageBody(client.SessionId, client.Uid, settings_.TraderKey), false);
  }
  replies_.Send(slot, PlayOkBody(playKey, client.Uid), false);
  if (stats_) ServiceStats::Add(stats_->playGrants);
}

void PlayGrant::RecordLogin(int slot, const TClient& client) {
  const uint64_t connection = slots_.Clients[static_cast<size_t>(slot)].ConnectionId;
  // A failed statement is the query layer's to log; the client gets its key all the same.
  if (settings_.ExtGuard) {
    db_.QueueWrite(
        StatementId::UPD_LoginGuard,
        {int64_t{client.WorldId}, client.Ip, client.Guard.hKey, int64_t{client.Guard.CheatSum}, int64_t{client.Uid}},
        connection);
  } else {
    db_.QueueWrite(StatementId::UPD_Login, {int64_t{client.WorldId}, client.Ip, int64_t{client.Uid}}, connection);
  }
  if (settings_.LogDb) {
    db_.QueueWrite(StatementId::INS_PlayLog, {client.Account, client.Ip, client.Guard.hKey}, connection);
  }
}

}  // namespace korvex
