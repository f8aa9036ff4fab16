// The client dialogue handler over sequences of packets from any dialogue
// state: plain queries, enciphered requests (the harness enciphers, so the
// fuzzer works on plaintext) and raw frames, with a logged-in or fresh
// session, a connected emulator and native world and one that is down.
#include <array>
#include <optional>

#include "crypto/blowfish.h"
#include "login/client_dialogue.h"
#include "login/client_wire.h"
#include "support/fuzz_env.h"
#include "support/world_harness.h"

using namespace korvex;

namespace {

constexpr int kSlot = 1;
constexpr uint32_t kSessionId = 0x12345678;
constexpr int32_t kUid = 1001;
constexpr int kKeyLifetimeSeconds = 10;
constexpr int kBusy = 11;
constexpr std::array<uint8_t, 6> kStates{client_wire::kStateInit,
                                         client_wire::kStateHandshake,
                                         client_wire::kStateLoggedIn,
                                         client_wire::kStateListSent,
                                         0x02,
                                         0x0B};

class FrameCheck final : public ServerFrameSender {
 public:
  void SendServerFrame(int slot, const Bytes& payload) override {
    if (slot != 2 || payload.empty()) fuzz::Fail("a world frame to a slot that serves no world asked for");
    ++sent;
  }
  int sent = 0;
};

std::vector<TGameServer> ThreeWorlds() {
  std::vector<TGameServer> worlds(3);
  for (int id : {1, 2, 3}) {
    TGameServer& w = worlds[static_cast<size_t>(id - 1)];
    w.Id = static_cast<uint8_t>(id);
    w.Name = "World " + std::to_string(id);
    w.Port = 7777;
    w.Slot = id == 3 ? -1 : id;
    w.IsZarnJ = id == 1;
    w.Users = 10;
    w.MaxUsers = 100;
  }
  return worlds;
}

// The dialogue and everything around it, made once per process. A run starts
// from the state Release leaves, which is the state the constructor made:
// Release frees everything a run allocated, so that libFuzzer's count of
// allocations and frees per run stays even and it does not hunt for leaks.
struct Dialogue {
  Dialogue() {
    worlds.SetFrameSender(&serverSend);
    worlds.GameServers = initialWorlds;
  }
  Dialogue(const Dialogue&) = delete;
  Dialogue& operator=(const Dialogue&) = delete;

  void Start(uint8_t state, bool loggedIn, int answer) {
    checkResult = answer;
    admitted = false;
    TClientSlot& entry = slots.Clients[kSlot];
    entry.InUse = true;
    TClient& client = entry.Client;
    client.Ip = "10.0.0.5";
    client.PeerAddr.address = {10, 0, 0, 5};
    client.SessionId = kSessionId;
    client.LastOpcode = state;
    client.LoggedIn = loggedIn;
    if (loggedIn) client.Uid = kUid;
  }

  void Release() {
    SlotTables used;
    std::swap(slots, used);
    worlds.GameServers = initialWorlds;
    serverSend.sent = 0;
    // A fresh table in the place the dialogue refers to drops the run's keys.
    authKeys.emplace(env.clock, env.random, kKeyLifetimeSeconds);
  }

  // The check answers at once; the answer kBusy stands for a daemon that
  // cannot take the check now.
  bool StartCheck(int slot) {
    if (checkResult == kBusy) return false;
    TClient& c = slots.Clients[slot].Client;
    if (checkResult == 0) {
      c.Uid = kUid;
      c.WorldId = 1;
      c.LoggedIn = true;
      admitted = true;
    }
    dialogue.LoginChecked(slot, checkResult);
    return true;
  }

  void Sent(int slot, const Bytes& frame) {
    if (slot != kSlot) fuzz::Fail("a reply to another slot");
    if (frame.size() < 3 || static_cast<size_t>(frame[0] | frame[1] << 8) != frame.size()) {
      fuzz::Fail("a reply frame of the wrong size");
    }
  }

  fuzz::FuzzEnv& env = fuzz::Env();
  SlotTables slots;
  ClientEnvelope envelope{env.keys, env.settings, env.log, env.random};
  ClientReplies replies{slots, envelope, env.clock, [this](int slot, const Bytes& frame) { Sent(slot, frame); }};
  const std::vector<TGameServer> initialWorlds = ThreeWorlds();
  WorldRegistry worlds{fuzz::World().db, env.settings, env.log};
  FrameCheck serverSend;
  std::optional<TAuthKeys> authKeys{std::in_place, env.clock, env.random, kKeyLifetimeSeconds};
  PlayGrant grant{slots, replies, env.settings, fuzz::World().db, *authKeys, env.log};
  const std::string caption = "Korvex fuzz";
  int checkResult = 0;
  bool admitted = false;
  ClientDialogue dialogue{ClientDialogueDeps{slots,
                                             env.settings,
                                             env.log,
                                             envelope,
                                             env.keys,
                                             replies,
                                             worlds,
                                             *authKeys,
                                             grant,
                                             env.random,
                                             caption,
                                             [this](int slot, Bytes) { return StartCheck(slot); },
                                             {}}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvex::fuzz::RunScope run;
  // Byte 0: the state; byte 1: logged in (bit 0) and the account check's
  // answer (the rest, 0 admits, 11 busy); then messages of a shape byte (even
  // enciphered body, odd raw frame), a 2-byte length and the bytes.
  if (size < 2) return 0;
  static Dialogue d;
  d.Start(kStates[data[0] % kStates.size()], (data[1] & 1) != 0, (data[1] >> 1) % (kBusy + 1));
  auto& env = fuzz::Env();
  TClient& client = d.slots.Clients[kSlot].Client;

  size_t at = 2;
  while (at + 3 <= size && !d.slots.Clients[kSlot].CloseRequest) {
    const bool raw = data[at] % 2 != 0;
    const size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
    at += 3;
    Bytes bytes(data + at, data + at + length);
    at += length;
    if (raw) {
      client.Packet = bytes;
    } else {
      if (bytes.empty() || bytes.size() > 65000) continue;
      bytes.resize((bytes.size() + 7) / 8 * 8, 0);
      BlowfishEncryptInPlace(bytes.data(), bytes.size(), env.keys.clientCipher);
      client.Packet = fuzz::ClientFrame(bytes);
    }
    const bool wasLoggedIn = client.LoggedIn;
    const int worldFramesBefore = d.serverSend.sent;
    client.AwaitMore = false;
    d.dialogue.ClientPacket(kSlot);

    if (client.LoggedIn && !wasLoggedIn && !d.admitted) fuzz::Fail("logged in without passing the account check");
    if (d.serverSend.sent != worldFramesBefore && !client.LoggedIn) {
      fuzz::Fail("a play request forwarded for a session that is not logged in");
    }
    if (!d.authKeys->Keys().empty() && !client.LoggedIn) fuzz::Fail("a play key issued to a session not logged in");
  }
  d.Release();
  return 0;
}
