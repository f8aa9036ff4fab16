// The in-process world-server port used by the link tests.
#include "link_fixture.h"

#include <stdexcept>

namespace korvex::test {

// The key is made once, on first use; a failed generation throws, so each test that needs the key
// fails rather than running without one.
const RsaKey& TestLinkKey() {
  static const RsaKey key = [] {
    std::optional<RsaKey> made = GenerateRsaKey(512);
    if (!made) throw std::runtime_error("cannot make the test link key");
    return std::move(*made);
  }();
  return key;
}

// Every frame the registry sends lands in frames.sent, which FramesTo and Exchange read.
WorldLinkTest::WorldLinkTest() { registry.SetFrameSender(&frames); }

// Entries are replaced, not added to. The second pass sets MasterIndex to the first other entry
// with that Id; a MasterId naming no entry, or the entry itself, leaves MasterIndex untouched.
void WorldLinkTest::SetEntries(const std::vector<EntrySpec>& specs) {
  servers.clear();
  for (const EntrySpec& spec : specs) {
    TGameServer e;
    e.Id = spec.id;
    e.Name = "World " + std::to_string(spec.id);
    e.InnerIp = spec.innerIp;
    e.MasterId = spec.masterId;
    e.Port = 7777;
    servers.push_back(e);
  }
  for (size_t i = 0; i < servers.size(); ++i) {
    if (servers[i].MasterId <= 0) continue;
    for (size_t j = 0; j < servers.size(); ++j) {
      if (j != i && servers[j].Id == servers[i].MasterId) {
        servers[i].MasterIndex = static_cast<int32_t>(j);
        break;
      }
    }
  }
}

// The slot is reset first, so a CloseRequest or binding from an earlier connection on the same
// slot cannot carry over.
void WorldLinkTest::Accept(int slot, const std::string& ip) {
  TServerSlot& s = slots[static_cast<size_t>(slot)];
  s = TServerSlot{};
  s.InUse = true;
  s.Server.Ip = ip;
  link.ServerConnect(slot);
}

// The handler runs while the slot is still in use, so it can still read the slot's address and
// binding; any simulator plugged there is dropped.
void WorldLinkTest::Disconnect(int slot) {
  link.ServerDisconnect(slot);
  slots[static_cast<size_t>(slot)].InUse = false;
  sims_.erase(slot);
}

// The length counts its own two bytes, low byte first: a 5-byte body gives 07 00 and then the
// body.
void WorldLinkTest::Deliver(int slot, const Bytes& body) {
  const size_t length = body.size() + 2;
  Bytes frame{static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
  frame.insert(frame.end(), body.begin(), body.end());
  slots[static_cast<size_t>(slot)].Server.Packet = frame;
  link.ServerPacket(slot);
}

// A failed ASSERT only leaves this helper, not the test. The entry's current cipher is used, so a
// payload sent after a rekey goes out under the new key.
void WorldLinkTest::DeliverPayload(int slot, const Bytes& payload) {
  const int index = slots[static_cast<size_t>(slot)].Server.ServerIndex;
  ASSERT_GE(index, 0) << "slot " << slot << " is not bound";
  const TGameServer& e = servers[static_cast<size_t>(index)];
  Deliver(slot, e.IsZarnJ ? BlowfishEncrypt(SealLinkPayload(payload), e.Cipher) : payload);
}

std::vector<Bytes> WorldLinkTest::FramesTo(int slot) const {
  std::vector<Bytes> out;
  for (const SentFrame& f : frames.sent) {
    if (f.slot == slot) out.push_back(f.body);
  }
  return out;
}

void WorldLinkTest::AddAccount(int32_t uid, const std::string& account, int lastWorld, const std::string& lastLogin) {
  h.engine->Execute("INSERT INTO user_account (uid, account, last_world) VALUES (?, ?, ?)",
                    {int64_t{uid}, account, int64_t{lastWorld}});
  if (!lastLogin.empty()) {
    h.engine->Execute("UPDATE user_account SET last_login = ? WHERE uid = ?", {lastLogin, int64_t{uid}});
  }
}

// The column name is pasted into the statement text, so it must name a real column; a missing row
// reads as "<no row>".
std::string WorldLinkTest::AccountColumn(int32_t uid, const std::string& column) {
  ResultSet rows = h.engine->Select("SELECT " + column + " AS value FROM user_account WHERE uid = ?", {int64_t{uid}});
  return rows.Eof() ? "<no row>" : rows.AsText("value");
}

void WorldLinkTest::LoggedInClient(int slot, int32_t uid, const std::string& account) {
  TClientSlot& c = clients[static_cast<size_t>(slot)];
  c.InUse = true;
  c.Client.LoggedIn = true;
  c.Client.Uid = uid;
  c.Client.Account = account;
}

// An empty initial key takes the one from settings. Plugging again replaces and destroys the
// earlier simulator, so a reference kept from it dangles.
WorldSimProtocol& WorldLinkTest::Plug(int slot, WorldSimOptions options) {
  if (options.initialKey.empty()) options.initialKey = settings.ZarnInitialKey;
  auto sim = std::make_unique<WorldSimProtocol>(std::move(options), random);
  WorldSimProtocol& ref = *sim;
  sims_[slot] = std::move(sim);
  return ref;
}

// The frame is copied because Deliver can make the link send more, which may reallocate
// frames.sent; the size is reread each turn so those replies are relayed too, until no new frame
// is sent. Frames to unplugged slots are skipped but still counted.
void WorldLinkTest::Exchange() {
  while (relayed_ < frames.sent.size()) {
    const SentFrame frame = frames.sent[relayed_++];
    const int slot = frame.slot;
    auto it = sims_.find(slot);
    if (it == sims_.end()) continue;
    for (const Bytes& answer : it->second->Handle(it->second->Open(frame.body))) Deliver(slot, answer);
  }
}

bool WorldLinkTest::LogHas(const std::string& text) const {
  for (const PaneLine& line : view.Pane()) {
    if (line.text == text) return true;
  }
  return false;
}

std::string WorldLinkTest::LastLog() const { return view.Pane().empty() ? "" : view.Pane().back().text; }

}  // namespace korvex::test
