// The client dialogue handler over sequences of packets from any dialogue
// state: plain queries, enciphered requests (the harness enciphers, so the
// fuzzer works on plaintext) and raw frames, with a logged-in or fresh
// session, a connected emulator and native world and one that is down.
#include <array>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvex::fuzz::RunScope run;
  auto& env = fuzz::Env();
  // Byte 0: the state; byte 1: logged in (bit 0) and the account check's
  // answer (the rest, 0 admits); then messages of a shape byte (even
  // enciphered body, odd raw frame), a 2-byte length and the bytes.
  if (size < 2) return 0;
  SlotTables slots;
  TClient& client = slots.Clients[kSlot].Client;
  slots.Clients[kSlot].InUse = true;
  client.Ip = "10.0.0.5";
  client.PeerAddr.address = {10, 0, 0, 5};
  client.SessionId = kSessionId;
  client.LastOpcode = kStates[data[0] % kStates.size()];
  client.LoggedIn = (data[1] & 1) != 0;
  if (client.LoggedIn) client.Uid = kUid;
  const int checkResult = (data[1] >> 1) % 11;

  ClientEnvelope envelope(env.keys, env.settings, env.log, env.random);
  int framesSent = 0;
  ClientReplies replies(slots, envelope, [&](int slot, const Bytes& frame) {
    if (slot != kSlot) fuzz::Fail("a reply to another slot");
    if (frame.size() < 3 || static_cast<size_t>(frame[0] | frame[1] << 8) != frame.size())
      fuzz::Fail("a reply frame of the wrong size");
    ++framesSent;
  });
  WorldRegistry worlds(fuzz::World().db, env.settings, env.log);
  FrameCheck serverSend;
  worlds.SetFrameSender(&serverSend);
  for (int id : {1, 2, 3}) {
    TGameServer w;
    w.Id = static_cast<uint8_t>(id);
    w.Name = "World " + std::to_string(id);
    w.Port = 7777;
    w.Slot = id == 3 ? -1 : id;
    w.IsZarnJ = id == 1;
    w.Users = 10;
    w.MaxUsers = 100;
    worlds.GameServers.push_back(w);
  }
  TAuthKeys authKeys(env.clock, env.random, 10);
  PlayGrant grant(slots, replies, env.settings, fuzz::World().db);
  const std::string caption = "Korvex fuzz";
  bool admitted = false;
  ClientDialogue dialogue(ClientDialogueDeps{slots,
                                             env.settings,
                                             env.log,
                                             envelope,
                                             env.keys,
                                             replies,
                                             worlds,
                                             authKeys,
                                             grant,
                                             env.random,
                                             caption,
                                             [&](int slot) {
                                               TClient& c = slots.Clients[slot].Client;
                                               if (checkResult == 0) {
                                                 c.Uid = kUid;
                                                 c.WorldId = 1;
                                                 c.LoggedIn = true;
                                                 admitted = true;
                                               }
                                               return checkResult;
                                             },
                                             {}});

  size_t at = 2;
  while (at + 3 <= size && !slots.Clients[kSlot].CloseRequest) {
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
    const int worldFramesBefore = serverSend.sent;
    client.AwaitMore = false;
    dialogue.ClientPacket(kSlot);

    if (client.LoggedIn && !wasLoggedIn && !admitted) fuzz::Fail("logged in without passing the account check");
    if (serverSend.sent != worldFramesBefore && !client.LoggedIn) {
      fuzz::Fail("a play request forwarded for a session that is not logged in");
    }
    if (!authKeys.Keys().empty() && !client.LoggedIn) fuzz::Fail("a play key issued to a session not logged in");
  }
  return 0;
}
