// The client dialogue: opening, dispatch table, handlers.
#include "login/client_packet.h"

#include <array>

#include "base/text.h"
#include "login/client_messages.h"
#include "login/credentials.h"
#include "login/login_result.h"
#include "login/server_list.h"
#include "session/packet.h"

namespace korvex {
namespace {

// Payload offsets count from the opcode, which follows the 2 length bytes.
constexpr size_t kHeader = 2;
// These are whole-packet minimums, length bytes included, checked before the credential block is
// copied out of the packet.
constexpr size_t kLoginMinPacket = 132;
constexpr size_t kLRKeyLoginMinPacket = 194;
// A login request of exactly this size is only noted in the log when refused; it is never served.
constexpr size_t kOldProtocolPacket = 50;

// Payload offset 1 is packet byte 3, the one just after the opcode. A read past the end gives -1,
// which becomes 0xFFFFFFFF here.
uint32_t FieldAt(const Bytes& packet, size_t payloadOffset) {
  PacketReader reader(packet, static_cast<ptrdiff_t>(kHeader + payloadOffset));
  return static_cast<uint32_t>(reader.TryReadD());
}

// Blanks and control characters off both ends, as the login request trims.
std::string Trim(const std::string& text) {
  // Every byte at or below 0x20 counts as blank, so NUL, tab and newline are trimmed too. Text
  // that is all blank comes back empty.
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

// Each row of the dispatch table serves its opcode only in one dialogue state; anything else
// closes the session.
struct ClientDialogue::Rule {
  uint8_t opcode;
  uint8_t state;       // the LastOpcode the session must have
  bool needsLoggedIn;  // the account check must have passed on this connection
  // Returns false to refuse. Field reads past the end yield -1 and never match.
  bool (ClientDialogue::*handler)(int slot, const Bytes& packet);
  // Runs before the refusal of a packet that comes in the wrong state.
  void (ClientDialogue::*onWrongState)(int slot, const Bytes& packet);
};

// This is a linear search over four rows; an unknown opcode gives nullptr.
const ClientDialogue::Rule* ClientDialogue::FindRule(uint8_t opcode) {
  // The states chain as follows. Guard auth moves Init to Handshake. Login moves to LoggedIn when
  // eula is on, otherwise straight to ListSent. The server list request moves LoggedIn to
  // ListSent. Only the play request also needs the LoggedIn flag.
  static constexpr std::array<Rule, 4> kRules{{
      {kOpRequestGuardAuth, kStateInit, false, &ClientDialogue::RequestGuardAuth, nullptr},
      {kOpRequestLogin, kStateHandshake, false, &ClientDialogue::RequestLogin, &ClientDialogue::LogOldProtocol},
      {kOpRequestServerList, kStateLoggedIn, false, &ClientDialogue::RequestServerList, nullptr},
      {kOpRequestPlay, kStateListSent, true, &ClientDialogue::RequestPlay, nullptr},
  }};
  for (const Rule& rule : kRules) {
    if (rule.opcode == opcode) return &rule;
  }
  return nullptr;
}

// Plain queries skip the state table entirely, so they are answered in any dialogue state.
void ClientDialogue::ClientPacket(int slot) {
  if (!TSlotTables::IsClientSlot(slot)) return;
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
    d_.slots.Clients[slot].CloseRequest = true;
    d_.log.ReportError("ClientPacket", 0);
  }
}

// Anything other than exactly 3 bytes, or an unknown query byte, is dropped without closing the
// connection.
void ClientDialogue::AnswerPlainQuery(int slot, const Bytes& packet) {
  if (packet.size() != 3) return;
  if (packet[2] == 0xFE) {
    d_.replies.SendPlain(slot, StatusListBody(d_.worlds));
  } else if (packet[2] == 0xFF) {
    d_.replies.SendPlain(slot, VersionReplyBody(d_.caption));
  }
}

// A packet holding nothing but its length bytes is dropped without a refusal.
void ClientDialogue::Dispatch(int slot, const Bytes& packet) {
  if (packet.size() <= kHeader) return;
  TClient& client = d_.slots.Clients[slot].Client;
  const uint8_t opcode = packet[kHeader];
  const Rule* rule = FindRule(opcode);
  if (rule == nullptr) {
    // No packet is valid after this; the listener closes on the next input.
    client.LastOpcode = opcode;
    return;
  }
  // Only RequestLogin has a wrong-state hook. It runs before the close, so it still sees the
  // session's current state.
  if (client.LastOpcode != rule->state || (rule->needsLoggedIn && !client.LoggedIn)) {
    if (rule->onWrongState != nullptr) (this->*rule->onWrongState)(slot, packet);
    Refuse(slot);
    return;
  }
  if (!(this->*rule->handler)(slot, packet)) Refuse(slot);
}

void ClientDialogue::Refuse(int slot) { d_.slots.Clients[slot].CloseRequest = true; }

// The client must echo the session id it was given. Moving to Handshake makes a login request the
// only packet accepted next.
bool ClientDialogue::RequestGuardAuth(int slot, const Bytes& packet) {
  TClient& client = d_.slots.Clients[slot].Client;
  if (FieldAt(packet, 1) != client.SessionId) return false;
  d_.replies.Send(slot, GuardAuthOkBody(client.SessionId), true);
  client.LastOpcode = kStateHandshake;
  return true;
}

void ClientDialogue::LogOldProtocol(int slot, const Bytes& packet) {
  const TClient& client = d_.slots.Clients[slot].Client;
  // This logs only when C4 and C1Msg are both on, the session never did guard auth, and the packet
  // is exactly 50 bytes.
  if (d_.settings.C4 && d_.settings.C1Msg && client.LastOpcode == kStateInit && packet.size() == kOldProtocolPacket) {
    d_.log.WriteLog("Connection using old (C1) auth protocol refused (IP=" + client.Ip + ")", kLogNotice);
  }
}

// With LRKey on, the descrambled block starts with the hardware key, kept as hex, and the
// credential block follows it. Either way, sessionOffset is the payload offset just past the block
// that was read.
bool ClientDialogue::RequestLogin(int slot, const Bytes& packet) {
  TClient& client = d_.slots.Clients[slot].Client;
  Bytes block;
  size_t sessionOffset;
  if (d_.settings.LRKey) {
    if (packet.size() < kLRKeyLoginMinPacket) return false;
    const Bytes decoded = DecodeLRKeyBlock(packet.data() + kHeader + 1, kLRKeyBlockSize, d_.settings);
    if (decoded.empty()) return false;
    client.Guard.hKey = BytesToHex(Bytes(decoded.begin(), decoded.begin() + kHardwareKeySize));
    block.assign(decoded.begin() + kHardwareKeySize, decoded.begin() + kHardwareKeySize + kCredentialBlockSize);
    sessionOffset = 1 + kLRKeyBlockSize;
  } else {
    if (packet.size() < kLoginMinPacket) return false;
    const auto start = packet.begin() + static_cast<ptrdiff_t>(kHeader + 1);
    block.assign(start, start + kCredentialBlockSize);
    sessionOffset = 1 + kCredentialBlockSize;
  }
  // The session id is checked before any decryption is attempted.
  if (FieldAt(packet, sessionOffset) != client.SessionId) return false;

  // An undecipherable block leaves both empty, which the check refuses.
  const TCredentials credentials = DecryptCredentials(block, d_.keys.loginKey, d_.settings.C4, d_.log);
  // The trader flag is only ever set here, never cleared, and only on a connection without the
  // guard module.
  if (!client.Guard.Present && credentials.TraderMarker) client.Trader = true;
  // The account is trimmed, lowercased and sanitized. The password is only trimmed, so its case
  // and inner characters are kept.
  client.Account = SanitizeText(ToLower(Trim(credentials.Account)));
  client.Password = Trim(credentials.Password);
  // The handler returns true whatever the check says: a failed login is answered with LoginFail
  // rather than closed here.
  FinishLogin(slot, d_.checkUser(slot));
  return true;
}

// A result of 0 is success. Without eula, the state jumps to ListSent and the list is sent
// unasked, since no RequestServerList will come.
void ClientDialogue::FinishLogin(int slot, int result) {
  TClient& client = d_.slots.Clients[slot].Client;
  if (result == 0) {
    const bool guarded = client.Guard.Present && !client.Guard.HackAttempt;
    d_.log.WriteLog(guarded ? client.Account + " - success (IP=" + client.Ip + ", hKey=" + client.Guard.hKey + ")"
                            : client.Account + " - success (" + client.Ip + ")",
                    kLogAuth);
    if (d_.settings.Eula) {
      d_.replies.Send(slot, LoginOkBody(client.Uid, client.SessionId), true);
      client.LastOpcode = kStateLoggedIn;
    } else {
      client.LastOpcode = kStateListSent;
      SendServerList(slot);
    }
    return;
  }
  // The session stays in the handshake state; with the await flag off, any
  // further input closes the connection.
  const LoginResultText failure = LoginFailureFor(result);
  // Await is off, so the session stays in Handshake and its next input closes it.
  d_.replies.Send(slot, LoginFailBody(failure.reason), false);
  d_.log.WriteLog(client.Account + std::string(failure.text) + client.Ip + ")", kLogAuth);
}

bool ClientDialogue::RequestServerList(int slot, const Bytes& packet) {
  TClient& client = d_.slots.Clients[slot].Client;
  // Both the uid and the session id must be echoed back.
  if (FieldAt(packet, 1) != static_cast<uint32_t>(client.Uid) || FieldAt(packet, 5) != client.SessionId) return false;
  SendServerList(slot);
  client.LastOpcode = kStateListSent;
  return true;
}

// An exception here is logged and does not close the session, unlike one that escapes to
// ClientPacket.
void ClientDialogue::SendServerList(int slot) {
  try {
    if (!TSlotTables::IsClientSlot(slot)) return;
    d_.replies.Send(slot, ServerListBody(d_.worlds, d_.slots.Clients[slot].Client, d_.random), true);
  } catch (const std::exception&) {
    d_.log.ReportError("SendServerList", 0);
  }
}

bool ClientDialogue::RequestPlay(int slot, const Bytes& packet) {
  TClient& client = d_.slots.Clients[slot].Client;
  const uint32_t first = FieldAt(packet, 1);
  const uint32_t second = FieldAt(packet, 5);
  // The uid and session id are checked only when eula is on; otherwise only the world field
  // counts.
  if (d_.settings.Eula && (first != static_cast<uint32_t>(client.Uid) || second != client.SessionId)) return false;
  // Only the low byte of the world field counts, so 0x00000102 selects world 2. A field past the
  // end gives 0xFF.
  client.WorldId = static_cast<uint8_t>(FieldAt(packet, 9));

  const int index = d_.worlds.FindServer(client.WorldId);
  const int serving = index < 0 ? -1 : d_.worlds.ServingServer(index);
  // An unknown world, or one no server is serving, gets PlayFail 0x01 and the session stays open.
  if (serving < 0) {
    d_.replies.Send(slot, PlayFailBody(0x01), false);
    return true;
  }
  const TGameServer& world = d_.worlds.GameServers[static_cast<size_t>(serving)];
  // A ZarnJ world gets its key made here, and the grant completes the play at once. Any other
  // world is sent a play request and answers later.
  if (world.IsZarnJ) {
    const int32_t key =
        d_.authKeys.AddKey(client.Uid, client.Account, static_cast<int32_t>(client.SessionId), world.Id, 0);
    d_.grant.ProcessPlayOk(slot, world.Id, key);
  } else {
    d_.worlds.SendToServer(NativePlayRequest(client), serving);
  }
  return true;
}

}  // namespace korvex
