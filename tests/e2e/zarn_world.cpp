// The test's emulator-dialect world server.
#include "zarn_world.h"

#include <stdexcept>

#include "crypto/xor_sum.h"
#include "session/packet.h"

namespace korvex::test {
namespace {

using namespace std::chrono_literals;

// The key is the text's bytes followed by one zero byte, so a 16-character key text gives 17 key
// bytes.
Bytes KeyBytes(const std::string& text) {
  Bytes key(text.begin(), text.end());
  key.push_back(0);
  return key;
}

// Appends the text as NarrowToWide converts it, with no length prefix, so the reader relies on the
// wide string's own ending.
void WriteWide(Bytes& p, const std::string& text) {
  const Bytes wide = NarrowToWide(text);
  p.insert(p.end(), wide.begin(), wide.end());
}

}  // namespace

// cipher_ is declared before connection_, so it is built first; the daemon's first message must
// decrypt to a payload whose first byte is 0x00, or construction throws and no half-greeted object
// exists.
ZarnWorld::ZarnWorld(int port, const std::string& initialKey)
    : cipher_(KeyBytes(initialKey)), connection_("127.0.0.1", port, 5s) {
  const auto init = Receive();
  if (!init || init->empty() || (*init)[0] != 0x00) throw std::runtime_error("no init message from the daemon");
}

void ZarnWorld::Send(const Bytes& payload) {
  // The link seal: a zero word, zero padding, and the XorSum of every word
  // before the last one in the last one.
  Bytes sealed = payload;
  // Worked example: a 5-byte payload grows to 9, rounds up to 16, and its sum over bytes 0 to 11
  // goes into bytes 12 to 15; a 4-byte payload grows to 8 and stays 8.
  sealed.resize(sealed.size() + 4, 0);
  sealed.resize((sealed.size() + 7) / 8 * 8, 0);
  const uint32_t sum = XorSum(sealed.data(), sealed.size() - 4);
  WriteD(sealed, sum, sealed.size() - 4);
  const Bytes body = cipher_.Encrypt(sealed);
  Bytes frame;
  // The length word counts its own two bytes plus the encrypted body.
  WriteH(frame, static_cast<uint32_t>(body.size() + 2));
  frame.insert(frame.end(), body.begin(), body.end());
  connection_.SendRaw(frame);
}

std::optional<Bytes> ZarnWorld::Receive() {
  const auto got = connection_.ReceiveFrame(5s);
  // A timeout or close gives nullopt, as does a body after the 2-byte length that is not a whole
  // number of 8-byte blocks, which the cipher could not decrypt.
  if (got.status != client::FrameConnection::Status::kFrame || (got.frame.size() - 2) % 8 != 0) return std::nullopt;
  return cipher_.Decrypt(Bytes(got.frame.begin() + 2, got.frame.end()));
}

// Layout: opcode 0x01, the world id, two zero bytes, two wide address strings, port 7777 as a word
// and 1000 as a double word; accepted only when the answer's opcode is 0x02 and its next byte
// echoes worldId.
bool ZarnWorld::Authorise(uint8_t worldId) {
  Bytes p;
  WriteC(p, 0x01);
  WriteC(p, worldId);
  WriteC(p, 0);  // no other id
  WriteC(p, 0);
  WriteWide(p, "127.0.0.1");
  WriteWide(p, "127.0.0.1");
  WriteH(p, 7777);
  WriteD(p, 1000);
  Send(p);
  const auto answer = Receive();
  // The emptiness and size checks come before each index, so a short answer is a refusal, not an
  // out-of-range read.
  return answer && !answer->empty() && (*answer)[0] == 0x02 && answer->size() > 1 && (*answer)[1] == worldId;
}

// Sends opcode 0x05 with the account, play key, uid, a zero double word and the session id; the
// answer must be opcode 0x03 naming the same account.
std::optional<bool> ZarnWorld::ConfirmKey(const std::string& account, uint32_t playKey, uint32_t uid,
                                          uint32_t sessionId) {
  Bytes p;
  WriteC(p, 0x05);
  WriteWide(p, account);
  WriteD(p, playKey);
  WriteD(p, uid);
  WriteD(p, 0);
  WriteD(p, sessionId);
  Send(p);
  const auto answer = Receive();
  if (!answer || answer->empty() || (*answer)[0] != 0x03) return std::nullopt;
  // Reading starts at offset 1, past the opcode; a mismatched account gives nullopt, and only a
  // following byte of 1 counts as confirmed.
  PacketReader reader(*answer, 1);
  if (reader.ReadS() != account) return std::nullopt;
  return reader.ReadC() == 1;
}

}  // namespace korvex::test
