// The client dialogue: opening, dispatch table, handlers.
#include "login/client_dialogue.h"

#include <array>
#include <optional>

#include "base/text.h"
#include "login/client_messages.h"
#include "login/client_wire.h"
#include "login/credentials.h"
#include "login/login_result.h"
#include "login/server_list.h"
#include "session/packet.h"

namespace korvex {
namespace {

namespace wire = client_wire;

// A D field at an offset counted from the opcode; -1 when the packet ends first.
uint32_t FieldAt(const Bytes& packet, size_t payloadOffset) {
  PacketReader reader(packet, static_cast<ptrdiff_t>(wire::kLengthBytes + payloadOffset));
  return static_cast<uint32_t>(reader.TryReadD());
}

// The world a play request names, the low byte of its D field; nothing when
// the packet ends before the field does (-1 would wrap to world 255).
std::optional<uint8_t> RequestedWorld(const Bytes& packet) {
  constexpr size_t kFieldEnd = wire::kLengthBytes + wire::RequestPlay::kWorldId + 4;
  if (packet.size() < kFieldEnd) return std::nullopt;
  return static_cast<uint8_t>(FieldAt(packet, wire::RequestPlay::kWorldId));
}


}  // namespace

struct ClientDialogue::Rule {
  uint8_t opcode;
  uint8_t state;       // the LastOpcode the session must have
  bool needsLoggedIn;  // the account check must have passed on this connection
  // The shortest whole packet served (0: any); with [adv] LRKey on, the second.
  size_t minPacket;
  size_t minPacketLRKey;
  // Returns false to refuse. Field reads past the end yield -1 and never match.
  bool (ClientDialogue::*handler)(int slot, const Bytes& packet);
  // Runs before the refusal of a packet that comes in the wrong state.
  void (ClientDialogue::*onWrongState)(int slot, const Bytes& packet);
};

const ClientDialogue::Rule* ClientDialogue::FindRule(uint8_t opcode) {
  using G = wire::RequestGuardAuth;
  using L = wire::RequestLogin;
  using S = wire::RequestServerList;
  using P = wire::RequestPlay;
  static constexpr std::array<Rule, 4> kRules{{
      {G::kOpcode, wire::kStateInit, false, 0, 0, &ClientDialogue::RequestGuardAuth, nullptr},
      {L::kOpcode, wire::kStateHandshake, false, L::kMinPacket, L::kLRKeyMinPacket, &ClientDialogue::RequestLogin,
       &ClientDialogue::LogOldProtocol},
      {S::kOpcode, wire::kStateLoggedIn, false, 0, 0, &ClientDialogue::RequestServerList, nullptr},
      {P::kOpcode, wire::kStateListSent, true, 0, 0, &ClientDialogue::RequestPlay, nullptr},
  }};
  for (const Rule& rule : kRules) {
    if (rule.opcode == opcode) return &rule;
  }
  return nullptr;
}

void ClientDialogue::ClientPacket(int slot) {
  if (!d_.slots.IsClientSlot(slot)) return;
  try {
    TClientSlot& entry = d_.slots.Clients[slot];
    const OpenedPacket opened = d_.envelope.Open(entry.Client, entry.Client.Packet, d_.guardView);
    switch (opened.kind) {
      case OpenedKind::PlainQuery:
        AnswerPlainQuery(slot, opened.packet);
        break;
      case OpenedKind::Enciphered:
        Dispatch(slot, opened.packet);
        break;
      case OpenedKind::Ignored:
        break;
    }
  } catch (const std::exception&) {
    // Whatever the packet had reached, this session cannot be trusted to go on.
    d_.slots.CloseClient(slot);
    d_.log.ReportError("ClientPacket", 0);
  }
}

void ClientDialogue::AnswerPlainQuery(int slot, const Bytes& packet) {
  if (packet.size() != wire::kPlainQueryPacket) return;
  const uint8_t query = packet[wire::kLengthBytes];
  if (query == wire::kStatusQuery) {
    d_.replies.SendPlain(slot, StatusListBody(d_.worlds));
  } else if (query == wire::kVersionQuery) {
    d_.replies.SendPlain(slot, VersionReplyBody(d_.caption));
  }
}

void ClientDialogue::Dispatch(int slot, const Bytes& packet) {
  if (packet.size() <= wire::kLengthBytes) return;
  TClient& client = d_.slots.Clients[slot].Client;
  const uint8_t opcode = packet[wire::kLengthBytes];
  const Rule* rule = FindRule(opcode);
  if (rule == nullptr) {
    // No packet is valid after this; the listener closes on the next input.
    client.LastOpcode = opcode;
    return;
  }
  if (client.LastOpcode != rule->state || (rule->needsLoggedIn && !client.LoggedIn)) {
    if (rule->onWrongState != nullptr) (this->*rule->onWrongState)(slot, packet);
    Refuse(slot);
    return;
  }
  client.Answering = opcode;
  const size_t minPacket = d_.settings.LRKey && rule->minPacketLRKey != 0 ? rule->minPacketLRKey : rule->minPacket;
  if (packet.size() < minPacket || !(this->*rule->handler)(slot, packet)) Refuse(slot);
}

void ClientDialogue::Refuse(int slot) { d_.slots.CloseClient(slot); }

bool ClientDialogue::RequestGuardAuth(int slot, const Bytes& packet) {
  TClient& client = d_.slots.Clients[slot].Client;
  if (FieldAt(packet, wire::RequestGuardAuth::kSessionId) != client.SessionId) return false;
  d_.replies.Send(slot, GuardAuthOkBody(client.SessionId), true);
  client.LastOpcode = wire::kStateHandshake;
  return true;
}

void ClientDialogue::LogOldProtocol(int slot, const Bytes& packet) {
  const TClient& client = d_.slots.Clients[slot].Client;
  if (d_.settings.C4 && d_.settings.C1Msg && client.LastOpcode == wire::kStateInit &&
      packet.size() == wire::RequestLogin::kOldProtocolPacket) {
    d_.log.WriteLog("Connection using old (C1) auth protocol refused (IP=" + client.Ip + ")", kLogNotice);
  }
}

bool ClientDialogue::RequestLogin(int slot, const Bytes& packet) {
  using L = wire::RequestLogin;
  TClient& client = d_.slots.Clients[slot].Client;
  const uint8_t* start = packet.data() + wire::kLengthBytes + L::kBlock;
  Bytes block;
  size_t sessionOffset = L::kSessionId;
  if (d_.settings.LRKey) {
    const Bytes decoded = DecodeLRKeyBlock(start, kLRKeyBlockSize, d_.settings);
    if (decoded.empty()) return false;
    client.Guard.hKey = BytesToHex(Bytes(decoded.begin(), decoded.begin() + kHardwareKeySize));
    block.assign(decoded.begin() + kHardwareKeySize, decoded.begin() + kHardwareKeySize + kCredentialBlockSize);
    sessionOffset = L::kLRKeySessionId;
  } else {
    block.assign(start, start + kCredentialBlockSize);
  }
  if (FieldAt(packet, sessionOffset) != client.SessionId) return false;

  // The answer is owed from here; the check may end before Start returns.
  d_.replies.Owe(slot);
  if (!d_.startCheck(slot, std::move(block))) LoginChecked(slot, kLoginFailure);
  return true;
}

void ClientDialogue::LoginChecked(int slot, int result) {
  if (!d_.slots.IsClientSlot(slot)) return;
  TClient& client = d_.slots.Clients[slot].Client;
  if (d_.stats) d_.stats->CountLogin(result);
  d_.replies.TimeDelivery(slot, client.ConnectNs);
  if (result == 0) {
    const bool guarded = client.Guard.Present && !client.Guard.HackAttempt;
    d_.log.WriteLog(guarded ? client.Account + " - success (IP=" + client.Ip + ", hKey=" + client.Guard.hKey + ")"
                            : client.Account + " - success (" + client.Ip + ")",
                    kLogAuth);
    if (d_.settings.Eula) {
      d_.replies.Send(slot, LoginOkBody(client.Uid, client.SessionId), true);
      client.LastOpcode = wire::kStateLoggedIn;
    } else {
      client.LastOpcode = wire::kStateListSent;
      SendServerList(slot);
    }
    return;
  }
  RefuseLogin(slot, result);
}

void ClientDialogue::RefuseLogin(int slot, int result) {
  // The session stays in the handshake state; with the await flag off, any
  // further input closes the connection.
  const TClient& client = d_.slots.Clients[slot].Client;
  const LoginResultText failure = LoginFailureFor(result);
  d_.replies.Send(slot, LoginFailBody(failure.reason), false);
  d_.log.WriteLog(client.Account + std::string(failure.text) + client.Ip + ")", kLogAuth);
}

bool ClientDialogue::RequestServerList(int slot, const Bytes& packet) {
  TClient& client = d_.slots.Clients[slot].Client;
  using S = wire::RequestServerList;
  if (FieldAt(packet, S::kUid) != static_cast<uint32_t>(client.Uid) ||
      FieldAt(packet, S::kSessionId) != client.SessionId) {
    return false;
  }
  SendServerList(slot);
  client.LastOpcode = wire::kStateListSent;
  return true;
}

void ClientDialogue::SendServerList(int slot) {
  try {
    if (!d_.slots.IsClientSlot(slot)) return;
    d_.replies.Send(slot, ServerListBody(d_.worlds, d_.slots.Clients[slot].Client, d_.random), true);
  } catch (const std::exception&) {
    d_.log.ReportError("SendServerList", 0);
  }
}

bool ClientDialogue::RequestPlay(int slot, const Bytes& packet) {
  TClient& client = d_.slots.Clients[slot].Client;
  using P = wire::RequestPlay;
  const uint32_t uid = FieldAt(packet, P::kUid);
  const uint32_t sessionId = FieldAt(packet, P::kSessionId);
  if (d_.settings.Eula && (uid != static_cast<uint32_t>(client.Uid) || sessionId != client.SessionId)) return false;
  const std::optional<uint8_t> requested = RequestedWorld(packet);
  if (requested) client.WorldId = *requested;

  // A request that names no world, or one this client's list leaves out, is
  // answered as a world that is not there.
  const int index = requested ? d_.worlds.FindServer(*requested) : -1;
  const bool shown = index >= 0 && ShownInServerList(d_.worlds.GameServers[static_cast<size_t>(index)], client);
  const int serving = shown ? d_.worlds.ServingServer(index) : -1;
  if (serving < 0) {
    RefusePlay(slot);
    return true;
  }
  const TGameServer& world = d_.worlds.GameServers[static_cast<size_t>(serving)];
  if (world.IsZarnJ) {
    // Kept for the world to confirm once PlayOk leaves: its life starts then.
    d_.grant.ProcessPlayOk(slot, world.Id, d_.authKeys.DrawKey(), true);
  } else {
    // The native world answers with the key, or its refusal.
    d_.worlds.SendToServer(NativePlayRequest(client), serving);
    client.AwaitedWorld = world.Id;
    d_.replies.Owe(slot);
  }
  return true;
}

bool ClientDialogue::AwaitsPlayAnswer(int slot) const {
  if (!d_.slots.IsClientSlot(slot)) return false;
  const TClientSlot& entry = d_.slots.Clients[slot];
  return entry.InUse && entry.ReplyOwed && entry.Client.Answering == wire::RequestPlay::kOpcode;
}

void ClientDialogue::WorldGone(uint8_t worldId) {
  for (int slot = 1; slot < d_.slots.ClientsInUseEnd(); ++slot) {
    if (AwaitsPlayAnswer(slot) && d_.slots.Clients[slot].Client.AwaitedWorld == worldId) RefusePlay(slot);
  }
}

void ClientDialogue::RefusePlay(int slot) {
  d_.replies.Send(slot, PlayFailBody(wire::PlayFail::kNoSuchWorld), false);
  if (d_.stats) ServiceStats::Add(d_.stats->playRefusals);
}

void ClientDialogue::ReplyOverdue(int slot, bool checkInFlight) {
  if (!d_.slots.IsClientSlot(slot)) return;
  TClient& client = d_.slots.Clients[slot].Client;
  if (d_.stats) ServiceStats::Add(d_.stats->repliesOverdue);
  // The refusal leaves now, not behind the writes it gives up on; a grant
  // held for its record goes with them, its key never issued.
  d_.replies.GiveUp(slot);
  if (client.Answering == wire::RequestPlay::kOpcode) {
    RefusePlay(slot);
  } else if (client.Answering == wire::RequestLogin::kOpcode) {
    client.LoggedIn = false;
    if (checkInFlight) {
      LoginChecked(slot, kLoginFailure);
    } else {
      RefuseLogin(slot, kLoginFailure);  // its outcome was counted when it was decided
    }
  } else {
    Refuse(slot);
  }
}

}  // namespace korvex
