// An in-process client dialogue: the real envelope, handler, registry, key
// table and play grant over an in-memory database, with a game client played
// by the test client library. Replies are captured per slot instead of sent.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/random.h"
#include "base/service_stats.h"
#include "base/settings.h"
#include "login/client_dialogue.h"
#include "login/client_replies.h"
#include "login/credentials.h"
#include "login/play_grant.h"
#include "session/auth_keys.h"
#include "session/client_envelope.h"
#include "session/session_keys.h"
#include "session/slots.h"
#include "support/db_fixture.h"
#include "tools/client/client_cipher.h"
#include "tools/client/daemon_messages.h"
#include "world/registry.h"

namespace korvex::test {

inline uint32_t Le32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
         static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}

// RSA keys take a while to make; every test shares one set.
const SessionKeys& SharedSessionKeys();

// Captures world-server frames by slot.
class CapturingServerSend final : public ServerFrameSender {
 public:
  void SendServerFrame(int slot, const Bytes& payload) override { frames.push_back({slot, payload}); }
  std::vector<std::pair<int, Bytes>> frames;
};

class DialogueTest : public ::testing::Test {
 protected:
  DialogueTest();

  // A world in the registry; `slot` -1 means its world server is not connected.
  TGameServer& AddWorld(uint8_t id, int slot, bool zarn = true, const std::string& ip = "10.1.0.1");
  // An account row the play grant can update; returns its uid.
  int64_t AddAccount(const std::string& account);

  // The listener admits a client into `slot` and the Init packet goes out.
  void Connect(int slot = 1);
  // The listener hands over one complete frame (clearing the await flag).
  void Deliver(const Bytes& frame, int slot = 1);
  void DeliverBody(const Bytes& body, int slot = 1, size_t minBody = 0);

  Bytes GuardAuthBody(uint32_t sessionId) const;
  Bytes LoginBody(const std::string& account, const std::string& password, uint32_t sessionId,
                  bool traderMarker = false) const;
  Bytes KeysBody(uint8_t opcode, uint32_t first, uint32_t second) const;

  // Handshake and a successful login; the fake account check admits `account`.
  void LogIn(int slot = 1, const std::string& account = "bob");

  // Payloads sent to the slot since the last call, opened by the client.
  std::vector<Bytes> TakeReplies(int slot = 1);
  // Raw frames sent to the slot since the last call.
  std::vector<Bytes> TakeFrames(int slot = 1);

  TClientSlot& Slot(int slot = 1) { return slots.Clients[slot]; }
  TClient& Client(int slot = 1) { return slots.Clients[slot].Client; }
  bool LogHas(const std::string& taggedLine) const;

  DbHarness h;
  SeededRandom random{2106};
  TSettings settings;
  SlotTables slots;
  ServiceStats stats;
  ClientEnvelope envelope{SharedSessionKeys(), settings, h.log, random};
  std::map<int, std::vector<Bytes>> sent;
  std::function<void()> onReply;  // runs as each reply frame leaves
  // Wired to the query layer as the daemon wires them: a reply waits for its
  // connection's queued writes (only ever queued once a test starts a writer).
  ClientReplies replies{slots,
                        envelope,
                        h.clock,
                        [this](int slot, const Bytes& frame) {
                          if (onReply) onReply();
                          sent[slot].push_back(frame);
                        },
                        [this](uint64_t connection) { return h.db.Owns(connection); },
                        &stats,
                        [this](uint64_t connection) { return h.db.TakeOwnerFailure(connection); }};
  WorldRegistry worlds{h.db, settings, h.log};
  CapturingServerSend serverSend;
  TAuthKeys authKeys{h.clock, random, 10};
  PlayGrant grant{slots, replies, settings, h.db, authKeys, h.log, &stats};
  std::string caption = "Korvex 1.0.0.1 [test]";

  // The fake account check: what it returns and what it saw. Deferred, its
  // answer waits until the test calls AnswerCheck; busy, it cannot be started.
  void AnswerCheck(int slot);
  int checkResult = 0;
  bool checkBusy = false;
  bool deferCheck = false;
  std::vector<int> deferred;
  int32_t checkUid = 42;
  uint8_t checkLastWorld = 3;
  std::vector<std::pair<std::string, std::string>> checked;  // account, password
  GuardPacketHook guardHook;                                 // none unless a test sets one

  ClientDialogue dialogue;
  uint64_t connections = 0;  // the last connection id handed out
  client::ClientCipher cipher{Bytes(16, 0)};
};

}  // namespace korvex::test
