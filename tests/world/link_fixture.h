// An in-process world-server port: the link handlers over fake slots, a fake
// send path that seals like the real one, and recording fakes for the client
// side and the account rows. Simulated world servers plug into a slot.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/operator_view.h"
#include "base/random.h"
#include "base/settings.h"
#include "crypto/blowfish.h"
#include "crypto/rsa_key.h"
#include "session/auth_keys.h"
#include "session/auth_users.h"
#include "session/slots.h"
#include "support/db_fixture.h"
#include "support/fake_clock.h"
#include "tools/world_sim/world_sim.h"
#include "world/link.h"
#include "world/registry.h"
#include "world/world_link.h"

namespace korvex::test {

// One RSA-512 pair for the whole program: generation is the slow part.
const RsaKey& TestLinkKey();

struct SentFrame {
  int slot;
  Bytes body;  // as it leaves: sealed and enciphered for the emulator dialect
};

class RecordingFrames final : public ServerFrameSender {
 public:
  void SendServerFrame(int slot, const Bytes& payload) override { sent.push_back({slot, payload}); }
  std::vector<SentFrame> sent;
};

class RecordingPlay final : public ClientPlay {
 public:
  void ProcessPlayOk(int slot, uint8_t worldId, int32_t key) override {
    calls.push_back("play ok " + std::to_string(slot) + " " + std::to_string(worldId) + " " + std::to_string(key));
  }
  void SendFinal(int slot, const Bytes& payload) override {
    std::string text = "final " + std::to_string(slot);
    for (uint8_t b : payload) {
      text += ' ';
      text += std::to_string(b);
    }
    calls.push_back(text);
  }
  void WorldGone(uint8_t worldId) override { calls.push_back("world gone " + std::to_string(worldId)); }
  std::vector<std::string> calls;
};

struct EntrySpec {
  uint8_t id;
  std::string innerIp;
  int32_t masterId = 0;
};

class WorldLinkTest : public ::testing::Test {
 protected:
  WorldLinkTest();

  // Registry entries in order; masters resolved as the registry does.
  void SetEntries(const std::vector<EntrySpec>& specs);
  // Accepts a connection from `ip` into the slot and runs the connect handler.
  void Accept(int slot, const std::string& ip);
  void Disconnect(int slot);
  // One whole frame (length field added) from the world server on the slot.
  void Deliver(int slot, const Bytes& body);
  // A payload as the world server on the slot sends it: plain, or sealed and
  // enciphered under the cipher the entry holds now.
  void DeliverPayload(int slot, const Bytes& payload);
  // Frame bodies sent to a slot, in order.
  std::vector<Bytes> FramesTo(int slot) const;
  // An account row; `lastLogin` "" leaves the schema's default.
  void AddAccount(int32_t uid, const std::string& account, int lastWorld, const std::string& lastLogin);
  // One column of an account row, as text.
  std::string AccountColumn(int32_t uid, const std::string& column);
  // Registers a client slot that passed the account check.
  void LoggedInClient(int slot, int32_t uid, const std::string& account);

  // Plugs a simulated world server into a slot: frames sent to the entry bound
  // to it reach the simulator, and its answers come back in order until quiet.
  WorldSimProtocol& Plug(int slot, WorldSimOptions options);
  void Exchange();
  void ClearSent() {
    frames.sent.clear();
    relayed_ = 0;
  }

  bool LogHas(const std::string& text) const;
  std::string LastLog() const;

  DbHarness h;
  FakeClock& clock = h.clock;
  OperatorView& view = h.view;
  EventLog& log = h.log;
  SeededRandom random{42};
  TSettings settings;
  SlotTables tables;
  std::vector<TServerSlot>& slots = tables.Servers;
  std::vector<TClientSlot>& clients = tables.Clients;
  WorldRegistry registry{h.db, settings, h.log};
  std::vector<TGameServer>& servers = registry.GameServers;
  RecordingFrames frames;
  TAuthUsers users;
  TAuthKeys keys{clock, random, 10};
  RecordingPlay play;
  WorldLink link{WorldLinkDeps{settings, log, view, tables, registry, users, keys, TestLinkKey(), h.db, play}};

 private:
  std::map<int, std::unique_ptr<WorldSimProtocol>> sims_;
  size_t relayed_ = 0;
};

}  // namespace korvex::test
