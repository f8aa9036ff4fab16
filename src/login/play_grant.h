// The end of a successful login: the login recorded in the database, and the
// play key (and, for a trader client, its token) handed to the client once
// the record is done. Called for emulator-dialect worlds by the client handler
// and for native worlds by the world-server link when it answers with a key.
//
// No play is granted without its record: a record the writer cannot take, or
// whose write fails or ends with its outcome unknown, withdraws the grant
// before PlayOk leaves, and the client gets PlayFail (system error) instead.
// A key the daemon keeps for the world to confirm enters the key table only
// as its PlayOk leaves, so its life starts then: a PlayOk held for a slow
// record never carries a key that has run out, and a grant withdrawn or given
// up leaves no key behind. (A record whose outcome was unknown may still have
// been applied: the account then shows a login the player never made, the
// side that loses nothing.) Main thread only.
#pragma once

#include <cstdint>

#include "base/log.h"
#include "base/service_stats.h"
#include "base/settings.h"
#include "db/query_layer.h"
#include "login/client_replies.h"
#include "session/auth_keys.h"
#include "session/slots.h"

namespace korvex {

class PlayGrant {
 public:
  PlayGrant(SlotTables& slots, ClientReplies& replies, const TSettings& settings, QueryLayer& db, TAuthKeys& keys,
            EventLog& log, ServiceStats* stats = nullptr)
      : slots_(slots), replies_(replies), settings_(settings), db_(db), keys_(keys), log_(log), stats_(stats) {}

  // `worldId` is the world server the key is for; the record uses the world
  // the client chose (its WorldId), which differs for a front world. With
  // `keptHere` the daemon keeps the key for that world server to confirm.
  void ProcessPlayOk(int slot, int worldId, int32_t playKey, bool keptHere = false);
  // The slot's writes are done and one failed: a grant held for its record is
  // withdrawn and refused. False when the slot is not being granted play.
  bool RecordFailed(int slot);

 private:
  // False when a record was not taken (already logged).
  bool RecordLogin(int slot, const TClient& client);
  void RefuseUnrecorded(int slot);

  SlotTables& slots_;
  ClientReplies& replies_;
  const TSettings& settings_;
  QueryLayer& db_;
  TAuthKeys& keys_;
  EventLog& log_;
  ServiceStats* stats_;
};

}  // namespace korvex
