// The end of a successful login: the login recorded in the database, and the
// play key (and, for a trader client, its token) handed to the client once
// the record is done. Called
// for emulator-dialect worlds by the client handler and for native worlds by
// the world-server link when it answers with a key. Main thread only.
#pragma once

#include <cstdint>

#include "base/service_stats.h"
#include "base/settings.h"
#include "db/query_layer.h"
#include "login/client_replies.h"
#include "session/slots.h"

namespace korvex {

class PlayGrant {
 public:
  PlayGrant(SlotTables& slots, ClientReplies& replies, const TSettings& settings, QueryLayer& db,
            ServiceStats* stats = nullptr)
      : slots_(slots), replies_(replies), settings_(settings), db_(db), stats_(stats) {}

  // `worldId` is the world the key is for; the record uses the world the
  // client chose (its WorldId), which differs for a front world.
  void ProcessPlayOk(int slot, int worldId, int32_t playKey);

 private:
  void RecordLogin(int slot, const TClient& client);

  SlotTables& slots_;
  ClientReplies& replies_;
  const TSettings& settings_;
  QueryLayer& db_;
  ServiceStats* stats_;
};

}  // namespace korvex
