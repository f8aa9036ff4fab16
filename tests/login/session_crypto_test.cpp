// Session cryptography: the Init packet as a client undoes it, sealing and
// sending with s2c, opening received packets, credentials and LRKey blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/log.h"
#include "base/random.h"
#include "base/settings.h"
#include "base/text.h"
#include "crypto/blowfish.h"
#include "crypto/xor_sum.h"
#include "login/credentials.h"
#include "session/client_envelope.h"
#include "session/init_packet.h"
#include "session/packet.h"
#include "session/session_keys.h"
#include "support/fake_clock.h"
#include "tools/client/client_cipher.h"
#include "tools/client/credentials.h"
#include "tools/client/init_packet.h"
#include "tools/client/lrkey_block.h"

namespace korvex {
namespace {

// Reads a little-endian 32-bit word starting at offset at; the caller must ensure at + 3 is inside
// b, e.g. bytes 01 02 00 00 give 0x0201.
uint32_t WordAt(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// The game client's side comes from the test client, written apart from the daemon.
Bytes UndoInitXor(Bytes payload) {
  // Works in place on the by-value copy, so the caller's bytes are untouched.
  client::UndoInitXor(payload);
  return payload;
}

Bytes CredentialBlock(std::string account, std::string password, bool marker = false, bool c4 = false) {
  // Argument order is account, password, trader marker, then the C4 variant flag.
  return client::CredentialPlaintext({std::move(account), std::move(password), marker, c4});
}

// RSA generation is slow enough to do once for the whole suite.
const SessionKeys& SharedKeys() {
  // A function-local static is built once on first use; if the lambda throws, C++ retries the
  // initialisation on the next call.
  static const SessionKeys keys = [] {
    SessionKeys k;
    // The client cipher is keyed with the same default Blowfish key that Decipher and Encipher
    // use, so test-side frames match the envelope's.
    KeyClientCipher(k, HexToBytes(kDefaultBlowfishKey));
    if (!GenerateSessionRsaKeys(k)) throw std::runtime_error("RSA key generation failed");
    return k;
  }();
  return keys;
}

// One record per dump callback: the bytes shown and the caption they were shown under.
struct Dumped {
  Bytes data;
  std::string caption;
};

class EnvelopeTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so clock, view, log, settings, random and dumps
  // already exist when envelope receives them; moving envelope above them would hand it unbuilt
  // objects.
  EnvelopeTest()
      : log(clock, view),
        envelope(SharedKeys(), settings, log, random, [this](const Bytes& data, std::string_view caption) {
          // Captures this; dumps is declared before envelope, so it outlives the envelope that
          // writes to it.
          dumps.push_back({data, std::string(caption)});
        }) {}

  ClientFrameSend Sink() {
    // Each send through the returned sink appends exactly one frame, letting tests count sends.
    return [this](const Bytes& frame) { frames.push_back(frame); };
  }

  bool Logged(const std::string& text) const {
    // Matches a whole pane line exactly, not a substring.
    return std::any_of(view.Pane().begin(), view.Pane().end(), [&](const PaneLine& l) { return l.text == text; });
  }

  // What a client reads from an enciphered frame (seal included).
  static Bytes Decipher(const Bytes& frame) {
    // Skips the 2-byte length word and deciphers the rest, so the result still holds padding and
    // any checksum seal.
    return client::ClientCipher(HexToBytes(kDefaultBlowfishKey)).Decrypt(Bytes(frame.begin() + 2, frame.end()));
  }

  // A frame as a client enciphers it; the payload must be whole blocks.
  static Bytes Encipher(const Bytes& payload) {
    const Bytes body = client::ClientCipher(HexToBytes(kDefaultBlowfishKey)).Encrypt(payload);
    Bytes frame;
    // The length word counts its own two bytes, as the envelope's frames do.
    WriteH(frame, static_cast<uint32_t>(body.size() + 2));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
  }

  test::FakeClock clock;
  OperatorView view;
  EventLog log;
  TSettings settings;
  SeededRandom random{42};
  std::vector<Dumped> dumps;
  ClientEnvelope envelope;
  std::vector<Bytes> frames;
  TClient session;
};

TEST_F(EnvelopeTest, InitPacketUndoesToModulusAndKey) {
  // Cleared first so the test proves SendInit sets AwaitMore.
  session.AwaitMore = false;
  envelope.SendInit(session, Sink(), 777);
  ASSERT_EQ(frames.size(), 1u);
  const Bytes& frame = frames[0];
  // 186 bytes are the 2-byte length plus the payload; the offsets below trace it: opcode 0,
  // session id 1, revision 5, modulus 9..136, zeros 137..152, key 153..168, zero tail from 169
  // holding three words at 172, 176 and 180.
  ASSERT_EQ(frame.size(), 186u);
  // Padding the two length bytes with zeros lets WordAt read the 16-bit length word.
  EXPECT_EQ(WordAt(Bytes{frame[0], frame[1], 0, 0}, 0), 186u);
  EXPECT_TRUE(session.AwaitMore);
  EXPECT_EQ(session.ConnectTick, 777u);
  // 0xFF is the state in which Open still accepts plain queries, as the Open cases show.
  EXPECT_EQ(session.LastOpcode, 0xFF);

  const Bytes xored = Decipher(frame);
  ASSERT_EQ(xored.size(), kInitPayloadSize);
  // The zero tail carries the XOR pass's final key three times.
  EXPECT_EQ(WordAt(xored, 172), WordAt(xored, 176));
  EXPECT_EQ(WordAt(xored, 176), WordAt(xored, 180));

  // UndoInitXor gets only the payload, so it must recover the XOR key from the tail words itself.
  const Bytes p = UndoInitXor(xored);
  EXPECT_EQ(p[0], 0x00);
  EXPECT_EQ(WordAt(p, 1), session.SessionId);
  EXPECT_EQ(WordAt(p, 5), kProtocolRevision);
  // Bytes 9..136 hold the modulus scrambled; unscrambling them must give the login key's modulus.
  EXPECT_EQ(client::UnscrambleModulus(Bytes(p.begin() + 9, p.begin() + 137)), SharedKeys().loginKey.Modulus());
  EXPECT_TRUE(std::all_of(p.begin() + 137, p.begin() + 153, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(Bytes(p.begin() + 153, p.begin() + 169), HexToBytes(kDefaultBlowfishKey));
  EXPECT_TRUE(std::all_of(p.begin() + 169, p.end(), [](uint8_t b) { return b == 0; }));

  // And as the test client decodes it.
  const client::InitPacket init = client::DecodeInit(frame, HexToBytes(kDefaultBlowfishKey));
  EXPECT_EQ(init.sessionId, session.SessionId);
  EXPECT_EQ(init.modulus, SharedKeys().loginKey.Modulus());
  EXPECT_EQ(init.blowfishKey, HexToBytes(kDefaultBlowfishKey));
}

// Both connections are opened at the same tick, so differing ids cannot come from the tick value.
TEST_F(EnvelopeTest, InitSessionIdsDifferPerConnection) {
  TClient other;
  envelope.SendInit(session, Sink(), 1);
  envelope.SendInit(other, Sink(), 1);
  EXPECT_NE(session.SessionId, other.SessionId);
  EXPECT_NE(frames[0], frames[1]);
}

TEST_F(EnvelopeTest, InitInC4ModeIsPlainWithoutKey) {
  settings.C4 = true;
  envelope.SendInit(session, Sink(), 1);
  ASSERT_EQ(frames.size(), 1u);
  const Bytes& frame = frames[0];
  // 155 is 2 length bytes plus the shorter C4 payload; there is no cipher, so bytes are read
  // straight from the frame.
  ASSERT_EQ(frame.size(), 155u);
  EXPECT_EQ(frame[0], 155);
  EXPECT_EQ(frame[1], 0);
  const Bytes p(frame.begin() + 2, frame.end());
  EXPECT_EQ(WordAt(p, 1), session.SessionId);
  EXPECT_EQ(WordAt(p, 5), kProtocolRevision);
  // In C4 mode the modulus is sent scrambled but without the XOR pass, so it equals
  // scrambledModulus directly.
  EXPECT_EQ(Bytes(p.begin() + 9, p.begin() + 137), SharedKeys().scrambledModulus);
  EXPECT_TRUE(session.AwaitMore);
}

TEST_F(EnvelopeTest, InitDumpHidesTheClientKey) {
  settings.DebugMode = true;
  envelope.SendInit(session, Sink(), 1);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].caption, "Korvex -> Client");
  ASSERT_EQ(dumps[0].data.size(), kInitPayloadSize);
  // From offset 152 to the end the dumped bytes are masked with '*', covering the span where the
  // key lies.
  EXPECT_TRUE(std::all_of(dumps[0].data.begin() + 152, dumps[0].data.end(), [](uint8_t b) { return b == '*'; }));
  // The rest is the payload as enciphered: the frame still carries the real key.
  const Bytes sent = Decipher(frames[0]);
  // The unmasked part equals the XORed payload as enciphered, so the dump is taken after the XOR
  // pass and before the cipher.
  EXPECT_TRUE(std::equal(dumps[0].data.begin(), dumps[0].data.begin() + 152, sent.begin()));
  const Bytes plain = UndoInitXor(sent);
  EXPECT_EQ(Bytes(plain.begin() + 153, plain.begin() + 169), HexToBytes(kDefaultBlowfishKey));
}

TEST(InitPacket, ModulusScrambleInvertsAndRejectsOtherSizes) {
  SeededRandom random(5);
  Bytes modulus(128);
  random.Fill(modulus.data(), modulus.size());
  // Only 128-byte input is scrambled; 127 or 64 bytes give an empty result.
  const Bytes scrambled = ScrambleModulus(modulus);
  ASSERT_EQ(scrambled.size(), 128u);
  EXPECT_NE(scrambled, modulus);
  EXPECT_EQ(client::UnscrambleModulus(scrambled), modulus);
  EXPECT_TRUE(ScrambleModulus(Bytes(127, 1)).empty());
  EXPECT_TRUE(ScrambleModulus(Bytes(64, 1)).empty());
}

TEST(InitPacket, XorPassReturnsFinalKeyAndLeavesOpcodeAndIdAlone) {
  // Arguments are session id, modulus, Blowfish key and the C4 flag.
  Bytes p = BuildInitPayload(0x11223344, Bytes(128, 0xAB), Bytes(16, 0x5C), false);
  const Bytes before = p;
  const uint32_t final = ApplyInitXor(p, 0xDEADBEEF);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 4), Bytes(before.begin(), before.begin() + 4));
  // The returned final key is the value written into the tail words.
  EXPECT_EQ(WordAt(p, 172), final);
  EXPECT_EQ(WordAt(p, 180), final);
  EXPECT_EQ(UndoInitXor(p), before);
  // A key that is not 16 bytes throws; in C4 mode an empty key is accepted and the shorter C4
  // payload is built.
  EXPECT_THROW(BuildInitPayload(1, Bytes(128, 0), Bytes(15, 0), false), std::invalid_argument);
  EXPECT_EQ(BuildInitPayload(1, Bytes(128, 0), {}, true).size(), kInitPayloadSizeC4);
}

TEST_F(EnvelopeTest, SealedSizesChecksumAndRoundTrip) {
  struct Case {
    size_t body;
    size_t wire;
  };
  // 2 -> 8 padded + 8 sealed; 8 needs no padding but still gets the 8 bytes;
  // 240 -> 248 sealed -> 250 on the wire.
  for (const Case c : {Case{2, 18}, Case{8, 18}, Case{9, 26}, Case{240, 250}, Case{1, 18}}) {
    SCOPED_TRACE(c.body);
    frames.clear();
    session.AwaitMore = false;
    Bytes body(c.body);
    random.Fill(body.data(), body.size());
    // As these tests use them, the three flags are: set AwaitMore, append the 8-byte checksum
    // seal, and encipher.
    envelope.s2c(body, session, Sink(), true, true, true);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].size(), c.wire);
    // The length is little-endian and counts the whole frame, header included.
    EXPECT_EQ(frames[0][0] | frames[0][1] << 8, static_cast<int>(c.wire));
    const Bytes plain = Decipher(frames[0]);
    // The last 8 deciphered bytes are the seal; everything before them is body plus zero padding.
    const size_t padded = plain.size() - 8;
    EXPECT_TRUE(std::equal(body.begin(), body.end(), plain.begin()));
    EXPECT_TRUE(std::all_of(plain.begin() + c.body, plain.begin() + padded, [](uint8_t b) { return b == 0; }));
    // First seal word is the XOR sum over the padded body; the second word is zero.
    EXPECT_EQ(WordAt(plain, padded), XorSum(plain.data(), padded));
    EXPECT_EQ(WordAt(plain, padded + 4), 0u);
    // OpenDaemonFrame strips length and seal, giving back the padded body.
    EXPECT_EQ(client::OpenDaemonFrame(frames[0], client::ClientCipher(HexToBytes(kDefaultBlowfishKey))),
              Bytes(plain.begin(), plain.begin() + padded));
    EXPECT_TRUE(session.AwaitMore);
  }
}

// Body 01 03 pads to 01 03 00 00 00 00 00 00: word 0 is 0x0301, word 1 is 0, so the checksum is
// 0x0301.
TEST_F(EnvelopeTest, LoginFailBodyChecksumIsXorOfItsTwoWords) {
  envelope.s2c(Bytes{0x01, 0x03}, session, Sink(), false, true, true);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].size(), 18u);
  const Bytes plain = Decipher(frames[0]);
  EXPECT_EQ(WordAt(plain, 8), WordAt(plain, 0) ^ WordAt(plain, 4));
  EXPECT_EQ(WordAt(plain, 8), 0x0301u);
  // The await flag is false here, so sending clears AwaitMore.
  EXPECT_FALSE(session.AwaitMore);
}

TEST_F(EnvelopeTest, PlainAndEncryptOnlyForms) {
  const Bytes status{0xFE, 0x01, 0x00, 0x01, 0x00, 0x05, 0x00};
  envelope.s2c(status, session, Sink(), false, false, false);
  ASSERT_EQ(frames.size(), 1u);
  // The plain form is just the length word followed by the body unchanged.
  EXPECT_EQ(Bytes(frames[0].begin() + 2, frames[0].end()), status);

  envelope.s2c(status, session, Sink(), true, false, true);
  ASSERT_EQ(frames.size(), 2u);
  // 7 bytes pad to 8, plus 2 length bytes gives 10.
  ASSERT_EQ(frames[1].size(), 10u);  // padded to 8, no checksum
  Bytes expected = status;
  expected.push_back(0);
  EXPECT_EQ(Decipher(frames[1]), expected);
}

TEST_F(EnvelopeTest, OversizedFrameIsRefusedButAwaitStillSet) {
  session.AwaitMore = false;
  envelope.s2c(Bytes(247, 0x41), session, Sink(), true, true, true);  // seals to 256 -> frame 258
  EXPECT_TRUE(frames.empty());
  EXPECT_TRUE(Logged("l>length(buf) [s2c]"));
  // The await flag takes effect even though the frame is refused.
  EXPECT_TRUE(session.AwaitMore);

  // The limit applies to the whole frame: 254 + 2 = 256 passes, 255 + 2 = 257 does not.
  envelope.s2c(Bytes(254, 0x41), session, Sink(), false, false, false);  // frame 256: allowed
  envelope.s2c(Bytes(255, 0x41), session, Sink(), false, false, false);  // frame 257: refused
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].size(), 256u);
}

TEST_F(EnvelopeTest, EmptyPayloadAndFailingSendLeaveAwaitAlone) {
  session.AwaitMore = true;
  // An empty body sends nothing even with sealing and the cipher requested.
  envelope.s2c({}, session, Sink(), false, true, true);
  EXPECT_TRUE(frames.empty());
  EXPECT_TRUE(session.AwaitMore);

  const ClientFrameSend broken = [](const Bytes&) { throw std::runtime_error("socket gone"); };
  // The sink's exception is caught and logged rather than propagated; with the await flag false,
  // AwaitMore keeps its earlier value.
  envelope.s2c(Bytes{1, 2, 3}, session, broken, false, true, true);
  EXPECT_TRUE(Logged("Error in function 's2c' #0"));
  EXPECT_TRUE(session.AwaitMore);
}

TEST_F(EnvelopeTest, OpenDecipherAndIgnoreRules) {
  // 16 bytes: exactly two cipher blocks.
  const Bytes payload{0x07, 1, 2, 3, 4, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9};
  const Bytes frame = Encipher(payload);

  session.LastOpcode = 0xFF;
  OpenedPacket opened = envelope.Open(session, frame);
  ASSERT_EQ(opened.kind, OpenedKind::Enciphered);
  // The opened packet keeps the frame's 2-byte length word and follows it with the deciphered
  // payload.
  EXPECT_EQ(Bytes(opened.packet.begin(), opened.packet.begin() + 2), Bytes(frame.begin(), frame.begin() + 2));
  EXPECT_EQ(Bytes(opened.packet.begin() + 2, opened.packet.end()), payload);

  struct Case {
    uint8_t lastOpcode;
    Bytes packet;
    OpenedKind kind;
  };
  // Plain 3-byte queries pass only in the 0xFF state; a 2-byte packet, a body that is not whole
  // 8-byte blocks, and a 255-byte packet without a guard hook are ignored.
  const Case cases[] = {
      {0xFF, {0x03, 0x00, 0xFE}, OpenedKind::PlainQuery},
      {0xFF, {0x03, 0x00, 0x42}, OpenedKind::PlainQuery},  // the handler ignores unknown codes
      {0x07, {0x03, 0x00, 0xFE}, OpenedKind::Ignored},     // only before the handshake
      {0xFF, {0x02, 0x00}, OpenedKind::Ignored},
      {0xFF, Bytes(13, 0), OpenedKind::Ignored},      // 11 bytes: not whole blocks
      {0x07, Bytes(255, 0xF0), OpenedKind::Ignored},  // guard packet with no guard: length test
  };
  for (const Case& c : cases) {
    session.LastOpcode = c.lastOpcode;
    EXPECT_EQ(envelope.Open(session, c.packet).kind, c.kind) << BytesToHex(c.packet);
  }
}

TEST_F(EnvelopeTest, ArbitraryInputNeverThrowsAndKeepsItsLengthWord) {
  SeededRandom noise(77);
  // Random lengths, bytes and states are thrown at Open and DecodeLRKeyBlock; any result not
  // Ignored must keep the input's length and first byte.
  for (int round = 0; round < 2000; ++round) {
    Bytes packet(noise.Below(300));
    noise.Fill(packet.data(), packet.size());
    session.LastOpcode = static_cast<uint8_t>(noise.Below(3) == 0 ? 0x07 : noise.Below(2) == 0 ? 0xFF : 0x05);
    OpenedPacket opened;
    ASSERT_NO_THROW(opened = envelope.Open(session, packet));
    if (opened.kind != OpenedKind::Ignored) {
      ASSERT_EQ(opened.packet.size(), packet.size());
      EXPECT_EQ(opened.packet[0], packet[0]);
    }
    ASSERT_NO_THROW(DecodeLRKeyBlock(packet, settings));
  }
}

TEST_F(EnvelopeTest, GuardPacketIsHandedOverOnlyAfterHandshake) {
  // The 8-byte payload enciphers to a 10-byte frame whose own length word is at its first two
  // bytes.
  const Bytes inner = Encipher(Bytes{0x00, 5, 6, 7, 8, 9, 10, 11});
  Bytes guardPacket(255, 0);
  guardPacket[0] = 0xFF;
  guardPacket[2] = kGuardPacketMarker;
  // The 255-byte packet has 0xFF as its length byte, the marker at offset 2, and the inner frame
  // from offset 3.
  std::copy(inner.begin(), inner.end(), guardPacket.begin() + 3);
  int calls = 0;
  const GuardPacketHook guard = [&](TClient&, const Bytes& p) {
    ++calls;
    EXPECT_EQ(p.size(), 255u);
    // The hook cuts out the inner frame using that frame's own length word at offsets 3 and 4.
    return Bytes(p.begin() + 3, p.begin() + 3 + (p[3] | p[4] << 8));
  };

  session.LastOpcode = 0x07;
  const OpenedPacket opened = envelope.Open(session, guardPacket, guard);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(opened.kind, OpenedKind::Enciphered);
  EXPECT_EQ(Bytes(opened.packet.begin() + 2, opened.packet.end()), (Bytes{0x00, 5, 6, 7, 8, 9, 10, 11}));

  // Neither a state other than 0x07 nor a wrong marker reaches the hook; calls stays at one.
  session.LastOpcode = 0x00;
  EXPECT_EQ(envelope.Open(session, guardPacket, guard).kind, OpenedKind::Ignored);
  guardPacket[2] = 0xF1;
  session.LastOpcode = 0x07;
  EXPECT_EQ(envelope.Open(session, guardPacket, guard).kind, OpenedKind::Ignored);
  EXPECT_EQ(calls, 1);
}

TEST_F(EnvelopeTest, DumpsOnlyInDebugModeWithCaptions) {
  const Bytes frame = Encipher(Bytes(8, 0x30));
  envelope.s2c(Bytes{1, 2}, session, Sink(), true, true, true);
  envelope.Open(session, frame);
  // With DebugMode off neither sending nor opening produces a dump.
  EXPECT_TRUE(dumps.empty());

  settings.DebugMode = true;
  envelope.s2c(Bytes{1, 2}, session, Sink(), true, true, true);
  envelope.Open(session, frame);
  // One dump from s2c (2 bytes padded to 8 plus the 8-byte seal is 16) and two from Open: the raw
  // frame, then the deciphered one with its length word kept.
  ASSERT_EQ(dumps.size(), 3u);
  EXPECT_EQ(dumps[0].caption, "Korvex -> Client");
  EXPECT_EQ(dumps[0].data.size(), 16u);  // sealed plaintext
  EXPECT_EQ(dumps[1].caption, "Client -> Korvex");
  EXPECT_EQ(dumps[1].data, frame);
  EXPECT_EQ(dumps[2].caption, "Client -> Korvex (decrypted)");
  EXPECT_EQ(Bytes(dumps[2].data.begin() + 2, dumps[2].data.end()), Bytes(8, 0x30));
}

class CredentialsTest : public ::testing::Test {
 protected:
  CredentialsTest() : log(clock, view) {}
  bool Logged(const std::string& text) const {
    return std::any_of(view.Pane().begin(), view.Pane().end(), [&](const PaneLine& l) { return l.text == text; });
  }
  // Raw RSA with the login modulus, as a client would encrypt its credential block.
  Bytes Encrypt(const Bytes& plain) const { return client::RsaEncryptRaw(plain, SharedKeys().loginKey.Modulus()); }

  test::FakeClock clock;
  OperatorView view;
  EventLog log;
  TSettings settings;
};

TEST_F(CredentialsTest, FieldsFromAPublicKeyBlock) {
  struct Case {
    const char* account;
    const char* password;
    bool marker;
    bool c4;
    const char* wantAccount;
    const char* wantPassword;
  };
  // The account field holds 14 bytes and the password 16; longer inputs come back cut to those
  // widths, and spaces are kept.
  const Case cases[] = {
      {"Alice", "S3cret", false, false, "Alice", "S3cret"},
      {"  bob ", "pw", true, false, "  bob ", "pw"},  // trimming is the handler's
      {"fourteenchars!xx", "sixteen-chars-pwXX", false, false, "fourteenchars!", "sixteen-chars-pw"},
      {"carol", "Pass", true, true, "carol", "Pass"},  // C4: no marker
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    const Bytes block = Encrypt(CredentialBlock(c.account, c.password, c.marker, c.c4));
    const LoginCredentials got = DecryptCredentials(block, SharedKeys().loginKey, c.c4);
    EXPECT_TRUE(got.Decrypted);
    EXPECT_EQ(got.Account, c.wantAccount);
    EXPECT_EQ(got.Password, c.wantPassword);
    // The marker is reported only when set and not in C4 mode.
    EXPECT_EQ(got.TraderMarker, c.marker && !c.c4);
  }
  // Read with the wrong variant, the C4 fields are 4 bytes off.
  const Bytes c4Block = Encrypt(CredentialBlock("dave", "pw", false, true));
  EXPECT_NE(DecryptCredentials(c4Block, SharedKeys().loginKey, false).Account, "dave");
}

TEST_F(CredentialsTest, BlockNotBelowModulusFailsClosed) {
  // All ones is above any 1024-bit modulus; the modulus itself is not below it.
  for (const Bytes& block : {Bytes(128, 0xFF), SharedKeys().loginKey.Modulus(), Bytes(127, 0), Bytes{}}) {
    const LoginCredentials got = DecryptCredentials(block, SharedKeys().loginKey, false);
    EXPECT_FALSE(got.Decrypted);
    EXPECT_TRUE(got.Account.empty());
    EXPECT_TRUE(got.Password.empty());
    EXPECT_FALSE(got.TraderMarker);
  }
}

TEST_F(CredentialsTest, LRKeyBlockRoundTripAndCorruption) {
  SeededRandom random(9);
  Bytes hardwareKey(32);
  random.Fill(hardwareKey.data(), hardwareKey.size());
  // The 128-byte RSA ciphertext is what sits at offsets 32..159 of the block.
  const Bytes credentials = Encrypt(CredentialBlock("erin", "pw"));
  // n = 160: start key (160 + LRKeyInit) mod 256.
  const client::LRKeyScramble scramble{static_cast<uint8_t>(160 + settings.LRKeyInit),
                                       static_cast<uint8_t>(settings.LRKeyStepEven),
                                       static_cast<uint8_t>(settings.LRKeyStepOdd)};
  const Bytes block = client::EncodeLRKeyBlock(hardwareKey, credentials, scramble);
  // The block runs past offset 160, since flips at 160 and 163 are checked below.
  ASSERT_EQ(block.size(), kLRKeyBlockSize);

  const Bytes decoded = DecodeLRKeyBlock(block, settings);
  ASSERT_EQ(decoded.size(), kLRKeyBlockSize);
  EXPECT_EQ(Bytes(decoded.begin(), decoded.begin() + 32), hardwareKey);
  EXPECT_EQ(Bytes(decoded.begin() + 32, decoded.begin() + 160), credentials);
  // 32 bytes give 64 hex characters.
  EXPECT_EQ(BytesToHex(Bytes(decoded.begin(), decoded.begin() + 32)).size(), 64u);

  // A single flipped bit anywhere in the block, key, credentials or trailing bytes, makes decoding
  // return empty.
  for (size_t at : {0u, 100u, 159u, 160u, 163u}) {
    Bytes bad = block;
    bad[at] ^= 0x01;
    EXPECT_TRUE(DecodeLRKeyBlock(bad, settings).empty()) << "flipped byte " << at;
  }
  EXPECT_TRUE(DecodeLRKeyBlock(Bytes(block.begin(), block.end() - 1), settings).empty());

  settings.LRKeyStepOdd += 1;  // a module built with other constants
  EXPECT_TRUE(DecodeLRKeyBlock(block, settings).empty());
}

TEST_F(CredentialsTest, LRKeyStreamFollowsTheAgreedConstants) {
  // n = 160: start (160 + 0x5A) mod 256 = 0xFA, then +0x13 after even offsets, +0x2B after odd.
  Bytes zeros(160, 0);
  ScrambleLRKeyBytes(zeros.data(), zeros.size(), settings);
  // Scrambling zeros exposes the stream: 0xFA, then 0xFA + 0x13 = 0x10D keeps 0x0D, + 0x2B = 0x38,
  // + 0x13 = 0x4B.
  EXPECT_EQ(Bytes(zeros.begin(), zeros.begin() + 4), (Bytes{0xFA, 0x0D, 0x38, 0x4B}));
  EXPECT_EQ(Adler32(reinterpret_cast<const uint8_t*>("Wikipedia"), 9), 0x11E60398u);  // RFC 1950 example
}

TEST(RsaKeyGeneration, SizesAndRefusals) {
  // Sizes 0, 56, 1020 and 1023 bits are refused; 512 is accepted and gives a 64-byte modulus.
  for (int bits : {0, 56, 1020, 1023}) EXPECT_FALSE(GenerateRsaKey(bits).has_value()) << bits;
  const std::optional<RsaKey> key = GenerateRsaKey(512);
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->Modulus().size(), 64u);
  // A top byte of at least 0x80 means the modulus uses all 512 bits.
  EXPECT_GE(key->Modulus()[0], 0x80);  // full width
  EXPECT_EQ(SharedKeys().loginKey.Modulus().size(), 128u);
  EXPECT_EQ(SharedKeys().linkKey.Modulus().size(), 64u);

  Bytes plain(64, 0);
  // A single low byte of 42 is well below any full-width modulus, so the block is valid input.
  plain[63] = 42;
  const std::optional<Bytes> cipher = key->RawPublic(plain);
  ASSERT_TRUE(cipher.has_value());
  EXPECT_EQ(key->RawPrivate(*cipher), plain);

  // Only blocks of the key's width and below its modulus are operated on.
  Bytes belowModulus = key->Modulus();
  belowModulus.back() -= 1;  // an RSA modulus is odd
  Bytes aboveModulus = key->Modulus();
  // Adds one to the big-endian modulus, carrying leftward while a byte wraps to zero.
  for (size_t i = aboveModulus.size(); i-- > 0;) {
    if (++aboveModulus[i] != 0) break;  // carry
  }
  const struct {
    const char* name;
    Bytes block;
    bool served;
  } blocks[] = {
      {"modulus - 1", belowModulus, true},     {"modulus", key->Modulus(), false},
      {"modulus + 1", aboveModulus, false},    {"all ones", Bytes(64, 0xFF), false},
      {"one byte short", Bytes(63, 0), false}, {"one byte long", Bytes(65, 0), false},
  };
  // Public and private operations must refuse exactly the same blocks.
  for (const auto& b : blocks) {
    EXPECT_EQ(key->RawPrivate(b.block).has_value(), b.served) << b.name;
    EXPECT_EQ(key->RawPublic(b.block).has_value(), b.served) << b.name;
  }
  const std::optional<Bytes> roundTrip = key->RawPublic(belowModulus);
  ASSERT_TRUE(roundTrip.has_value());
  EXPECT_EQ(key->RawPrivate(*roundTrip), belowModulus);
}

}  // namespace
}  // namespace korvex
