// The test client's own envelope, checked against the daemon's primitives and
// against the published layouts, so that a fault on either side shows up.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "base/random.h"
#include "base/text.h"
#include "crypto/blowfish.h"
#include "crypto/twofish.h"
#include "crypto/xor_sum.h"
#include "session/packet.h"
#include "support/vectors.h"
#include "tools/client/client_cipher.h"
#include "tools/client/credentials.h"
#include "tools/client/daemon_messages.h"
#include "tools/client/guard_packet.h"
#include "tools/client/init_packet.h"
#include "tools/client/lrkey_block.h"

namespace korvex::client {
namespace {

// Reads four bytes at `at` as a little-endian word; bytes 18, 0, 0, 0 give 18.
uint32_t Le(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// Reverses the byte order of each whole 4-byte word; a tail shorter than 4 bytes stays as it is.
Bytes ReverseWords(Bytes b) {
  for (size_t i = 0; i + 4 <= b.size(); i += 4) std::reverse(b.begin() + i, b.begin() + i + 4);
  return b;
}

Bytes RandomBytes(RandomSource& random, size_t n) {
  Bytes b(n);
  random.Fill(b.data(), n);
  return b;
}

// The published vectors match only after each 32-bit word of plaintext and ciphertext is
// byte-reversed, so the client's word order differs from theirs by exactly that. The seeded rounds
// then check that client and daemon agree on random keys and on bodies of whole 8-byte blocks.
TEST(ClientCipher, PublishedVectorsAndAgreementWithTheDaemonCipher) {
  for (const auto& row : test::LoadVectors("blowfish.txt")) {
    const ClientCipher cipher(row.key);
    EXPECT_EQ(cipher.Encrypt(ReverseWords(row.plaintext)), ReverseWords(row.ciphertext)) << BytesToHex(row.key);
  }
  SeededRandom random(7);
  for (int round = 0; round < 50; ++round) {
    const Bytes key = RandomBytes(random, 16);
    const Bytes plain = RandomBytes(random, 8 * (1 + random.Below(30)));
    TBlowfishContext daemon;
    BlowfishInit(key, daemon);
    const ClientCipher client(key);
    ASSERT_EQ(client.Encrypt(plain), BlowfishEncrypt(plain, daemon));
    ASSERT_EQ(client.Decrypt(BlowfishEncrypt(plain, daemon)), plain);
  }
}

TEST(ClientCipher, SealedFrameLayoutAndOpening) {
  const Bytes key = HexToBytes("6b60cb5b82ce90b1cc2b6c556c6c6c6c");
  const ClientCipher cipher(key);
  TBlowfishContext daemon;
  BlowfishInit(key, daemon);
  // A 2-byte body goes out as 2 + 6 padding + 4 checksum + 4 zero = 16 bytes.
  const Bytes frame = SealClientFrame({0x01, 0x03}, cipher);
  // The frame is a 2-byte length plus 16 encrypted bytes. The length counts its own two bytes, so
  // it reads 18.
  ASSERT_EQ(frame.size(), 18u);
  EXPECT_EQ(Le(frame, 0) & 0xFFFF, 18u);
  // The daemon's own Blowfish opens everything after the length field.
  const Bytes plain = BlowfishDecrypt(Bytes(frame.begin() + 2, frame.end()), daemon);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 8), (Bytes{1, 3, 0, 0, 0, 0, 0, 0}));
  // Bytes 8 to 11 hold the XorSum of the 8 padded body bytes, and bytes 12 to 15 stay zero.
  EXPECT_EQ(Le(plain, 8), XorSum(plain.data(), 8));
  EXPECT_EQ(Le(plain, 12), 0u);
  // Opening returns the padded 8-byte body, not the 2 bytes that were sealed.
  EXPECT_EQ(OpenDaemonFrame(frame, cipher), (Bytes{1, 3, 0, 0, 0, 0, 0, 0}));
  // The minimum body pads further; a whole-block body still gets its 8 bytes.
  EXPECT_EQ(SealClientFrame(Bytes(8, 1), cipher).size(), 18u);
  // With a third argument of 184, a 169-byte body goes out as 2 length bytes plus 192 encrypted
  // bytes.
  EXPECT_EQ(SealClientFrame(Bytes(169, 1), cipher, 184).size(), 194u);

  Bytes tampered = plain;
  // Flipping one body bit after the checksum was computed makes the checksum disagree, so opening
  // must throw.
  tampered[0] ^= 0x40;
  Bytes bad = BlowfishEncrypt(tampered, daemon);
  bad.insert(bad.begin(), {18, 0});
  EXPECT_THROW(OpenDaemonFrame(bad, cipher), std::runtime_error);
  // A frame one byte short of its stated length must also throw.
  EXPECT_THROW(OpenDaemonFrame(Bytes(frame.begin(), frame.end() - 1), cipher), std::runtime_error);
}

// The daemon's side of the Init packet, as the protocol lays it down, to show the
// client's inverse steps undo it exactly.
Bytes ScrambleForward(Bytes m) {
  // The steps run on a 128-byte modulus: swap bytes 0-3 with 77-80, XOR the first half with the
  // second, XOR bytes 13-16 with 52-55, then XOR the second half with the first. The client must
  // undo them in reverse order.
  for (int i = 0; i < 4; ++i) std::swap(m[i], m[77 + i]);
  for (int i = 0; i < 64; ++i) m[i] ^= m[64 + i];
  for (int i = 0; i < 4; ++i) m[13 + i] ^= m[52 + i];
  for (int i = 0; i < 64; ++i) m[64 + i] ^= m[i];
  return m;
}

// The key accumulates the plain words, and each word is stored as plain XOR key, starting at
// offset 4. A plain zero word leaves the key as it was and stores the key itself. For 184 bytes,
// the last word is at 180.
void XorForward(Bytes& p, uint32_t key) {
  for (size_t o = 4; o + 1 < p.size(); o += 4) {
    const uint32_t w = Le(p, o);
    key += w;
    for (int i = 0; i < 4; ++i) p[o + i] = static_cast<uint8_t>((w ^ key) >> (8 * i));
  }
}

TEST(InitPacket, DecodesWhatTheDaemonBuilds) {
  SeededRandom random(11);
  const Bytes key = RandomBytes(random, 16);
  const Bytes modulus = RandomBytes(random, 128);
  // After the first byte comes the session id 0x12345678 little-endian, then revision 0xC621 as 21
  // C6 and two zero bytes. The scrambled modulus follows at offset 9, the Blowfish key at 153, and
  // zeros fill the packet to 184.
  Bytes payload = {0x00, 0x78, 0x56, 0x34, 0x12, 0x21, 0xC6, 0, 0};
  const Bytes scrambled = ScrambleForward(modulus);
  payload.insert(payload.end(), scrambled.begin(), scrambled.end());
  payload.resize(153, 0);
  payload.insert(payload.end(), key.begin(), key.end());
  payload.resize(184, 0);
  XorForward(payload, 0xDEADBEEF);
  EXPECT_EQ(Le(payload, 172), Le(payload, 180));  // the zero tail carries the final key
  TBlowfishContext daemon;
  BlowfishInit(key, daemon);
  // The length 186 covers these 2 bytes and the 184 encrypted ones.
  Bytes frame = {186, 0};
  const Bytes sealed = BlowfishEncrypt(payload, daemon);
  frame.insert(frame.end(), sealed.begin(), sealed.end());

  const InitPacket init = DecodeInit(frame, key);
  EXPECT_EQ(init.sessionId, 0x12345678u);
  EXPECT_EQ(init.revision, 0xC621u);
  EXPECT_EQ(init.modulus, modulus);
  EXPECT_EQ(init.blowfishKey, key);
  EXPECT_FALSE(init.c4);

  // With a wrong static key the zero tail does not survive.
  EXPECT_THROW(DecodeInit(frame, RandomBytes(random, 16)), std::runtime_error);
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The key is decrypted without padding, so the result is exactly the 128-byte block the client
// encrypted for a 1024-bit key.
Bytes RawPrivate(EVP_PKEY* key, const Bytes& block) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  EXPECT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
  size_t n = 128;
  Bytes out(n);
  EXPECT_EQ(EVP_PKEY_decrypt(ctx.get(), out.data(), &n, block.data(), block.size()), 1);
  return out;
}

TEST(Credentials, LayoutAndRawRsaRoundTrip) {
  PkeyPtr key(EVP_RSA_gen(1024), EVP_PKEY_free);
  ASSERT_NE(key, nullptr);
  BIGNUM* n = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), "n", &n), 1);
  Bytes modulus(128);
  // BN_bn2binpad writes n big-endian, left-padded to 128 bytes.
  BN_bn2binpad(n, modulus.data(), 128);
  BN_free(n);

  struct Case {
    Credentials in;
    size_t base;
    bool marker;
  };
  // The account begins at offset 94, or at 98 in the older layout. The password follows 14 bytes
  // later. Only the second case, with flags true and false, puts 0xFFFFFFFF at offset 124.
  const Case cases[] = {
      {{"bob", "secret", false, false}, 94, false},
      {{"fourteen_chars_and_more", "p", true, false}, 94, true},
      {{"c4user", "pw", true, true}, 98, false},  // no marker in the older layout
  };
  for (const auto& c : cases) {
    const Bytes plain = CredentialPlaintext(c.in);
    const Bytes back = RawPrivate(key.get(), RsaEncryptRaw(plain, modulus));
    ASSERT_EQ(back, plain);
    const std::string account(back.begin() + c.base, back.begin() + c.base + 14);
    // Names longer than 14 characters are cut to their first 14.
    EXPECT_EQ(account.substr(0, std::min<size_t>(14, c.in.account.size())), c.in.account.substr(0, 14));
    EXPECT_EQ(back[c.base + 14], static_cast<uint8_t>(c.in.password[0]));
    EXPECT_EQ(Le(back, 124) == 0xFFFFFFFFu, c.marker);
  }
}

TEST(GuardPacket, DaemonTwofishOpensTheReportAndEveryCheckWordHolds) {
  SeededRandom random(5);
  const Bytes inner = [&] {
    Bytes f = RandomBytes(random, 146);
    // The first two bytes give the inner packet's own length, 146, little-endian.
    f[0] = 146;
    f[1] = 0;
    return f;
  }();
  GuardReport report;
  report.integrity = {0x11111111, 0x22222222};
  report.hardwareKey = 0x0123456789ABCDEFull;
  report.windows = 101;
  report.cheats[2] = 1;
  const Bytes raw = BuildGuardPacket(inner, report, GuardCipherKey("KrVx"), 0x4B525658u);
  ASSERT_EQ(raw.size(), 255u);
  EXPECT_EQ(raw[2], 0xF0);
  EXPECT_TRUE(std::equal(inner.begin(), inner.end(), raw.begin() + 3));

  TTwofishContext guard;
  KeyGuardCipher(guard, "KrVx");
  const size_t L = inner.size();
  // The 48 Twofish-encrypted bytes follow the header and the 146 copied inner bytes, starting at
  // offset 149.
  Bytes plain(raw.begin() + 3 + L, raw.begin() + 3 + L + 48);
  for (size_t b = 0; b < 48; b += 16) TwofishDecryptBlock(guard, &plain[b], &plain[b]);
  // `a` is the XorSum of the inner packet after its 2-byte length, and each report word is masked
  // with it. `b` is the XOR of the first eight words, each with `a`.
  const uint32_t a = XorSum(raw.data() + 5, L - 2);
  uint32_t b = 0;
  for (size_t w = 0; w < 8; ++w) b ^= Le(plain, 4 * w) ^ a;
  EXPECT_EQ(Le(plain, 32), a);
  EXPECT_EQ(Le(plain, 36), b);
  EXPECT_EQ(Le(plain, 40), XorSum(raw.data() + 2, L + 33));
  EXPECT_EQ(Le(plain, 44), 0x4B525658u);
  // The hardware key is stored as two masked words, low half first; the windows count is the
  // masked byte at offset 16.
  EXPECT_EQ(Le(plain, 8) ^ a, 0x89ABCDEFu);
  EXPECT_EQ(Le(plain, 12) ^ a, 0x01234567u);
  EXPECT_EQ(static_cast<uint8_t>(plain[16] ^ a), 101);
  // An inner packet of 205 bytes is refused with std::invalid_argument.
  EXPECT_THROW(BuildGuardPacket(Bytes(205, 0), report, GuardCipherKey("KrVx"), 0), std::invalid_argument);
}

TEST(LRKeyBlock, UnscramblesToTheKeyAndBlockWithTheirAdler) {
  SeededRandom random(9);
  const Bytes hw = RandomBytes(random, 32), cred = RandomBytes(random, 128);
  const LRKeyScramble s{0x5A, 0x13, 0x2B};
  Bytes block = EncodeLRKeyBlock(hw, cred, s);
  // The block holds 160 scrambled bytes followed by a 4-byte Adler-32.
  ASSERT_EQ(block.size(), 164u);
  uint8_t key = s.start;
  // The scramble is undone by XOR with a rolling key. It starts at `start` and adds stepEven after
  // each even index and stepOdd after each odd one.
  for (size_t i = 0; i < 160; ++i) {
    block[i] ^= key;
    key = static_cast<uint8_t>(key + (i % 2 == 0 ? s.stepEven : s.stepOdd));
  }
  EXPECT_TRUE(std::equal(hw.begin(), hw.end(), block.begin()));
  EXPECT_TRUE(std::equal(cred.begin(), cred.end(), block.begin() + 32));
  // The checksum covers the 160 unscrambled bytes. adler32(0, Z_NULL, 0) supplies zlib's starting
  // value.
  EXPECT_EQ(Le(block, 160), adler32(adler32(0, Z_NULL, 0), block.data(), 160));
}

TEST(DaemonMessages, ServerListEntriesAndShortPackets) {
  // The packet starts with 0x04, then a count of 2 entries, then the last world, 7. Entries are 21
  // bytes each.
  Bytes p = {0x04, 2, 7};
  // Byte 0 is the id and bytes 1-4 the address. The port 0x1E2C (7724) sits at 5-6, users at 11-12
  // and max users 0x1388 (5000) at 13-14. Byte 15 is the up flag, which e2 clears.
  const Bytes e1 = {1, 10, 0, 0, 5, 0x2C, 0x1E, 0, 0, 0, 0, 0x34, 0x12, 0x88, 0x13, 1, 0, 0, 0, 0, 0};
  Bytes e2 = e1;
  e2[0] = 2;
  e2[15] = 0;
  p.insert(p.end(), e1.begin(), e1.end());
  p.insert(p.end(), e2.begin(), e2.end());
  const ServerList list = DecodeServerList(p);
  EXPECT_EQ(list.lastWorld, 7);
  ASSERT_EQ(list.worlds.size(), 2u);
  EXPECT_EQ(list.worlds[0].address, "10.0.0.5");
  EXPECT_EQ(list.worlds[0].port, 7724u);
  EXPECT_EQ(list.worlds[0].users, 0x1234);
  EXPECT_EQ(list.worlds[0].maxUsers, 5000);
  EXPECT_TRUE(list.worlds[0].up);
  EXPECT_FALSE(list.worlds[1].up);

  p[1] = 3;  // count beyond the entries present
  EXPECT_THROW(DecodeServerList(p), std::runtime_error);
  EXPECT_THROW(DecodeLoginOk(Bytes{0x03, 1, 2}), std::runtime_error);
  EXPECT_THROW(DecodePlayOk(Bytes{0x06, 1}), std::runtime_error);
  // A length of 6, a 0xFF marker, then "Kx" ending in a zero byte.
  EXPECT_EQ(DecodeVersionReply(Bytes{6, 0, 0xFF, 'K', 'x', 0}), "Kx");
  // After the length of 9 and the 0xFE marker come a 16-bit count of 1, then id 4 and users 5.
  const auto status = DecodeStatusList(Bytes{9, 0, 0xFE, 1, 0, 4, 0, 5, 0});
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].id, 4);
  EXPECT_EQ(status[0].users, 5);
  // A count of 2 in an 11-byte packet leaves room for only one and a half entries.
  EXPECT_THROW(DecodeStatusList(Bytes{11, 0, 0xFE, 2, 0, 1, 0, 5, 0, 3, 0}), PacketError);
}

}  // namespace
}  // namespace korvex::client
