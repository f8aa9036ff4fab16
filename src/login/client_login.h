// The client side of the login port as the daemon holds it: replies, play
// grant and dialogue over the transport's session envelope and frame send,
// built once from the daemon's pieces. The transport starts sessions itself;
// its packet events come here, and the world link uses the play grant.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "login/account_checks.h"
#include "login/client_dialogue.h"
#include "login/client_replies.h"
#include "login/play_grant.h"
#include "net/frame_send.h"
#include "session/client_envelope.h"

namespace korvex {

struct ClientLoginDeps {
  SlotTables& slots;
  const TSettings& settings;
  EventLog& log;
  const Clock& clock;
  const SessionKeys& keys;
  RandomSource& random;
  WorldRegistry& worlds;
  TAuthKeys& authKeys;
  QueryLayer& db;
  const std::string& caption;
  const ClientEnvelope& envelope;
  FrameSender& sender;
  AccountChecksDeps checks;
  ServiceStats* stats = nullptr;  // counted when given
};

class ClientLogin {
 public:
  explicit ClientLogin(ClientLoginDeps context);
  ClientLogin(const ClientLogin&) = delete;
  ClientLogin& operator=(const ClientLogin&) = delete;

  void ClientPacket(int slot) { dialogue_.ClientPacket(slot); }
  void ReplyOverdue(int slot) {
    const bool checking = checks_.InFlight(slot);
    checks_.Cancel(slot);
    dialogue_.ReplyOverdue(slot, checking);
  }
  bool AwaitsPlayAnswer(int slot) const { return dialogue_.AwaitsPlayAnswer(slot); }
  void WorldGone(uint8_t worldId) { dialogue_.WorldGone(worldId); }

  PlayGrant& Grant() { return grant_; }
  ClientReplies& Replies() { return replies_; }
  AccountChecks& Checks() { return checks_; }

 private:
  ClientReplies replies_;
  PlayGrant grant_;
  ClientDialogue dialogue_;
  AccountChecks checks_;
};

}  // namespace korvex
