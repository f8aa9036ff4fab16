// ClientPacket: the daemon's side of the client login dialogue. One table maps
// each opcode to the state the session must be in, the bytes its fields need
// and its handler; anything out of order is refused (the connection closes,
// nothing is sent, the state stays). The packets themselves are laid out in
// client_wire.h. Main thread only, one packet at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/log.h"
#include "base/random.h"
#include "base/service_stats.h"
#include "base/settings.h"
#include "login/client_replies.h"
#include "login/play_grant.h"
#include "session/auth_keys.h"
#include "session/client_envelope.h"
#include "session/session_keys.h"
#include "session/slots.h"
#include "world/registry.h"

namespace korvex {

// Starts the account check of the login request in `slot` from its
// credential block; the result comes back later (or at once) through
// ClientDialogue::LoginChecked. False when the daemon cannot take the check
// now: the login is then refused at once.
using AccountCheckStart = std::function<bool(int slot, Bytes credentialBlock)>;

struct ClientDialogueDeps {
  SlotTables& slots;
  const TSettings& settings;
  EventLog& log;
  const ClientEnvelope& envelope;
  const SessionKeys& keys;
  ClientReplies& replies;
  WorldRegistry& worlds;
  TAuthKeys& authKeys;
  PlayGrant& grant;
  RandomSource& random;
  const std::string& caption;
  AccountCheckStart startCheck;
  GuardPacketHook guardView;
  ServiceStats* stats = nullptr;  // counted when given
};

class ClientDialogue {
 public:
  explicit ClientDialogue(ClientDialogueDeps deps) : d_(std::move(deps)) {}

  void ClientPacket(int slot);
  void SendServerList(int slot);
  // The account check of the slot's login request ended: 0 success, 1..10 the refusal codes.
  void LoginChecked(int slot, int result);
  // The answer the client is owed waited too long: it gets the refusal of its
  // request now, and whatever was held for it is dropped. `checkInFlight`:
  // its account check had not ended (and has been called off).
  void ReplyOverdue(int slot, bool checkInFlight);
  // Whether the client waits for a native world's answer to its play request:
  // an answer for anyone else (gone, refused meanwhile) is not delivered.
  bool AwaitsPlayAnswer(int slot) const;
  // A native world's link closed: the clients waiting for its answer get PlayFail now.
  void WorldGone(uint8_t worldId);

 private:
  struct Rule;
  static const Rule* FindRule(uint8_t opcode);

  void Dispatch(int slot, const Bytes& packet);
  void AnswerPlainQuery(int slot, const Bytes& packet);
  void Refuse(int slot);

  bool RequestGuardAuth(int slot, const Bytes& packet);
  bool RequestLogin(int slot, const Bytes& packet);
  bool RequestServerList(int slot, const Bytes& packet);
  bool RequestPlay(int slot, const Bytes& packet);
  void LogOldProtocol(int slot, const Bytes& packet);
  // PlayFail for a world that is down or unknown.
  void RefusePlay(int slot);
  // LoginFail with the reason and log line of `result`.
  void RefuseLogin(int slot, int result);

  ClientDialogueDeps d_;
};

}  // namespace korvex
