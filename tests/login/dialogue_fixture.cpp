// The in-process dialogue harness.
#include "dialogue_fixture.h"

#include "session/packet.h"
#include "tools/client/credentials.h"
#include "tools/client/init_packet.h"
#include "world/server_addr.h"

namespace korvex::test {

// Built once, on the first call, through a function-local static. A throw out of the initialiser
// leaves the static unset, so the next call tries again. The heap object is never deleted, so it
// stays valid to the end of the run.
const SessionKeys& SharedSessionKeys() {
  static const SessionKeys* keys = [] {
    auto* k = new SessionKeys();
    // The client cipher is keyed from a fixed 16-byte block before the RSA pair is made. Every
    // test therefore decodes Init with the same client key.
    KeyClientCipher(
        *k, Bytes{0x6b, 0x60, 0xcb, 0x5b, 0x82, 0xce, 0x90, 0xb1, 0xcc, 0x2b, 0x6c, 0x55, 0x6c, 0x6c, 0x6c, 0x6c});
    if (!GenerateSessionRsaKeys(*k)) throw std::runtime_error("RSA key generation failed");
    return k;
  }();
  return *keys;
}

// The dialogue is given references to slots, settings, envelope, replies, worlds, authKeys, grant,
// random and stats. The header declares it after all of them, so they are constructed first and
// must stay declared above it. The first lambda is the fake account check and the second is the
// guard hook.
DialogueTest::DialogueTest()
    : dialogue(ClientDialogueDeps{
          slots, settings, h.log, envelope, SharedSessionKeys(), replies, worlds, authKeys, grant, random, caption,
          [this](int slot, Bytes block) {
            // Returning false tells the dialogue the check could not be started; nothing is
            // decrypted or recorded.
            if (checkBusy) return false;
            TClient& c = slots.Clients[slot].Client;
            // The block is decrypted with the same shared login key that LoginBody encrypts with,
            // so the account and password come back as the test sent them.
            TakeCredentials(c, DecryptCredentials(block, SharedSessionKeys().loginKey, settings.C4));
            checked.emplace_back(c.Account, c.Password);
            // Deferred, the answer waits in `deferred` until the test calls AnswerCheck. Otherwise
            // LoginChecked runs inside the same ClientPacket call that delivered the login.
            if (deferCheck) {
              deferred.push_back(slot);
            } else {
              AnswerCheck(slot);
            }
            return true;
          },
          [this](TClient& c, const Bytes& packet) { return guardHook ? guardHook(c, packet) : packet; }, &stats}) {
  // World-server frames go to serverSend instead of a socket, so tests read them from
  // serverSend.frames.
  worlds.SetFrameSender(&serverSend);
  // A connection whose held writes failed is reported to the play grant by slot.
  replies.SetOnFailedWrites([this](int slot) { return grant.RecordFailed(slot); });
  // Each time the database reports its queued writes done, held replies get a chance to leave, as
  // in the daemon.
  h.db.SetWritesDoneListener([this] { replies.Release(); });
}

// Only result 0 marks the client logged in with checkUid and checkLastWorld. Any other code
// reaches LoginChecked with the client left as it was.
void DialogueTest::AnswerCheck(int slot) {
  TClient& c = slots.Clients[slot].Client;
  if (checkResult == 0) {
    c.Uid = checkUid;
    c.WorldId = checkLastWorld;
    c.LoggedIn = true;
  }
  dialogue.LoginChecked(slot, checkResult);
}

// Port and load follow from the id. For example, id 2 with a connected slot gets port 7702 and 102
// of 5000 users. A slot of -1 gives 0 of 0.
TGameServer& DialogueTest::AddWorld(uint8_t id, int slot, bool zarn, const std::string& ip) {
  TGameServer world;
  world.Id = id;
  world.Name = "World " + std::to_string(id);
  world.Addr = ParseServerAddr(ip);
  world.Port = 7700 + id;
  world.Slot = slot;
  world.IsZarnJ = zarn;
  world.Users = slot == -1 ? 0 : 100 + id;
  world.MaxUsers = slot == -1 ? 0 : 5000;
  worlds.GameServers.push_back(world);
  return worlds.GameServers.back();
}

// The uid returned is the one the database assigned, read back by account name.
int64_t DialogueTest::AddAccount(const std::string& account) {
  h.engine->Execute("INSERT INTO user_account (account) VALUES (?)", {account});
  return h.engine->Select("SELECT uid FROM user_account WHERE account = ?", {account}).AsInteger("uid");
}

// Resets the slot as the listener would on a new admission. Each call takes a fresh connection id,
// and Forget drops replies still held for the previous connection on the slot. The ASSERTs return
// from Connect only, not from the calling test.
void DialogueTest::Connect(int slot) {
  TClientSlot& entry = slots.Clients[slot];
  entry.InUse = true;
  entry.CloseRequest = false;
  entry.ConnectionId = ++connections;
  replies.Forget(slot);
  entry.Client.Ip = "10.0.0.5";
  entry.Client.PeerAddr.address = {10, 0, 0, 5};
  entry.Client.LoggedIn = false;
  entry.Client.AwaitMore = false;
  sent[slot].clear();
  envelope.SendInit(
      entry.Client, [this, slot](const Bytes& frame) { sent[slot].push_back(frame); }, h.clock.TickMs());
  const auto frames = TakeFrames(slot);
  ASSERT_EQ(frames.size(), 1u);
  // Init is decoded with the shared client key, and its session id must match the one the envelope
  // stored on the client.
  const client::InitPacket init = client::DecodeInit(frames[0], SharedSessionKeys().clientKey);
  ASSERT_EQ(init.sessionId, entry.Client.SessionId);
  // The cipher chosen here opens and seals every later frame until the next Connect. With C4 it is
  // the shared client key; otherwise it is the Blowfish key carried in Init.
  cipher = client::ClientCipher(init.c4 ? SharedSessionKeys().clientKey : init.blowfishKey);
}

void DialogueTest::Deliver(const Bytes& frame, int slot) {
  TClientSlot& entry = slots.Clients[slot];
  entry.Client.Packet = frame;
  // ClientPacket sees one whole frame, never a partial one left from an earlier delivery.
  entry.Client.AwaitMore = false;
  dialogue.ClientPacket(slot);
}

void DialogueTest::DeliverBody(const Bytes& body, int slot, size_t minBody) {
  // Sealed with the cipher from the last Connect; a body delivered before any Connect is sealed
  // with the all-zero default.
  Deliver(client::SealClientFrame(body, cipher, minBody), slot);
}

Bytes DialogueTest::GuardAuthBody(uint32_t sessionId) const {
  Bytes b;
  WriteC(b, 0x07);
  WriteD(b, sessionId);
  return b;
}

// The credentials are RSA-encrypted with the shared login key's modulus, the key the fake check
// decrypts with. The body is opcode 0x00, that block, then the session id.
Bytes DialogueTest::LoginBody(const std::string& account, const std::string& password, uint32_t sessionId,
                              bool traderMarker) const {
  const client::Credentials credentials{account, password, traderMarker, settings.C4};
  const Bytes block =
      client::RsaEncryptRaw(client::CredentialPlaintext(credentials), SharedSessionKeys().loginKey.Modulus());
  Bytes b;
  WriteC(b, 0x00);
  b.insert(b.end(), block.begin(), block.end());
  WriteD(b, sessionId);
  return b;
}

// Opcode and two values. Play requests append a world id after these with WriteD.
Bytes DialogueTest::KeysBody(uint8_t opcode, uint32_t first, uint32_t second) const {
  Bytes b;
  WriteC(b, opcode);
  WriteD(b, first);
  WriteD(b, second);
  return b;
}

// Always uses the password "secret". The two replies it expects are taken and discarded, so the
// next TakeReplies starts after the login.
void DialogueTest::LogIn(int slot, const std::string& account) {
  Connect(slot);
  const uint32_t session = Client(slot).SessionId;
  DeliverBody(GuardAuthBody(session), slot);
  DeliverBody(LoginBody(account, "secret", session), slot);
  ASSERT_FALSE(Slot(slot).CloseRequest);
  const auto answers = TakeReplies(slot);
  ASSERT_EQ(answers.size(), 2u);
}

std::vector<Bytes> DialogueTest::TakeFrames(int slot) {
  // A moved-from vector is only valid but unspecified, so it is cleared explicitly before the next
  // capture.
  std::vector<Bytes> frames = std::move(sent[slot]);
  sent[slot].clear();
  return frames;
}

std::vector<Bytes> DialogueTest::TakeReplies(int slot) {
  std::vector<Bytes> payloads;
  // Each frame is opened with the current cipher, so frames must be taken before a later Connect
  // replaces it.
  for (const Bytes& frame : TakeFrames(slot)) payloads.push_back(client::OpenDaemonFrame(frame, cipher));
  return payloads;
}

// Needs an exact match with a whole log line, not a substring.
bool DialogueTest::LogHas(const std::string& taggedLine) const {
  const auto lines = h.Lines();
  return std::find(lines.begin(), lines.end(), taggedLine) != lines.end();
}

}  // namespace korvex::test
