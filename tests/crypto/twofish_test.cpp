// Twofish decryption: published and generated vectors, key-length rules,
// the guard key form, and agreement with libgcrypt on random keys.
#include "crypto/twofish.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/random.h"
#include "base/text.h"
#include "support/twofish_encrypt.h"
#include "support/vectors.h"

namespace korvex {
namespace {

// Decrypts each whole 16-byte block independently. Because out is sized to the input, any trailing
// partial block stays as zero bytes.
Bytes Decrypt(const TTwofishContext& context, const Bytes& cipher) {
  Bytes out(cipher.size());
  for (size_t k = 0; k + 16 <= cipher.size(); k += 16) TwofishDecryptBlock(context, &cipher[k], &out[k]);
  return out;
}

TTwofishContext Keyed(const Bytes& key) {
  TTwofishContext context;
  TwofishInit(context, key.data(), static_cast<int32_t>(key.size()));
  return context;
}

// Compares key size, subkeys, S-box keys and keyed tables only. The IV and chain fields are left
// out, which lets a context with an IV compare equal to one without.
bool SameSchedule(const TTwofishContext& a, const TTwofishContext& b) {
  return a.KeySize == b.KeySize && a.SubKeys == b.SubKeys && a.SBoxKeys == b.SBoxKeys && a.KeyedTables == b.KeyedTables;
}

TEST(Twofish, KnownAnswerVectorsDecrypt) {
  const auto rows = test::LoadVectors("twofish.txt");
  // Requiring more than 100 rows keeps an empty or truncated vector file from passing with no
  // checks run.
  EXPECT_GT(rows.size(), 100u);
  for (const auto& row : rows) {
    SCOPED_TRACE(BytesToHex(row.key));
    EXPECT_EQ(Decrypt(Keyed(row.key), row.ciphertext), row.plaintext);
  }
}

TEST(Twofish, KeySizeFromLength) {
  struct Case {
    int length;
    int bits;
  };
  // Lengths 1 to 16 give a 128-bit key, 17 to 24 give 192 bits, and 25 to 32 give 256 bits.
  for (const Case c :
       {Case{1, 128}, Case{4, 128}, Case{16, 128}, Case{17, 192}, Case{24, 192}, Case{25, 256}, Case{32, 256}}) {
    SCOPED_TRACE(c.length);
    Bytes key(static_cast<size_t>(c.length), 0xA5);
    const TTwofishContext context = Keyed(key);
    EXPECT_EQ(context.KeySize, c.bits);
    // For example, a 17-byte key resized to 24 bytes with zeros must give the same schedule, so
    // short keys are padded with zeros up to their key size.
    key.resize(static_cast<size_t>(c.bits / 8), 0);  // short keys are zero-padded
    EXPECT_TRUE(SameSchedule(context, Keyed(key)));
  }
}

TEST(Twofish, BadKeyLengthThrowsAndLeavesContext) {
  // A valid schedule kept to compare against after each refused init.
  const TTwofishContext original = Keyed(ToBytes("KrVx"));
  const uint8_t key[40] = {};
  // Zero, negative and over-32 lengths are all refused.
  for (int32_t length : {0, -1, 33, 40}) {
    SCOPED_TRACE(length);
    TTwofishContext context = original;
    try {
      TwofishInit(context, key, length);
      ADD_FAILURE() << "accepted key length " << length;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(),
                   "Key (password) has to be between 1 and 32 bytes.\r"
                   "If you want to use a longer password please check\r"
                   "\"Use Hash of password\" in the password dialog.");
    }
    // A refused length leaves the context exactly as it was, so a failed init leaves no half-built
    // schedule behind.
    EXPECT_TRUE(SameSchedule(context, original));
  }
}

TEST(Twofish, IvIsKeptButNotChained) {
  std::array<uint8_t, 16> iv{};
  for (size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<uint8_t>(i + 1);
  TTwofishContext context;
  const Bytes key = ToBytes("KrVx");
  // The optional fourth argument is copied into both IV and Chain.
  TwofishInit(context, key.data(), 4, &iv);
  EXPECT_EQ(context.IV, iv);
  EXPECT_EQ(context.Chain, iv);
  // The IV has no effect on the key schedule.
  EXPECT_TRUE(SameSchedule(context, Keyed(key)));

  SeededRandom random(3);
  Bytes cipher(48);
  random.Fill(cipher.data(), cipher.size());
  const Bytes whole = Decrypt(context, cipher);
  // Each block decrypted on its own equals its slice of the whole. Block decryption therefore
  // never uses or updates the chain.
  for (size_t k = 0; k < 48; k += 16) {
    const Bytes alone = Decrypt(context, Bytes(cipher.begin() + k, cipher.begin() + k + 16));
    EXPECT_TRUE(std::equal(alone.begin(), alone.end(), whole.begin() + k));
  }
}

TEST(Twofish, InPlaceEqualsSeparateBuffers) {
  const TTwofishContext context = Keyed(ToBytes("in-place key"));
  SeededRandom random(4);
  Bytes block(16);
  random.Fill(block.data(), block.size());
  Bytes separate(16);
  TwofishDecryptBlock(context, block.data(), separate.data());
  // Passing the same pointer for input and output must give the same block as separate buffers, so
  // all input is read before any output is written.
  TwofishDecryptBlock(context, block.data(), block.data());
  EXPECT_EQ(block, separate);
}

TEST(Twofish, GuardKeyUsesFirstFourBytes) {
  TTwofishContext guard;
  KeyGuardCipher(guard, "KrVx-and-more-text!!");
  // The guard key is the first four bytes of the text, zero-padded to 16; the rest of the text has
  // no effect.
  EXPECT_TRUE(SameSchedule(guard, Keyed(Bytes{'K', 'r', 'V', 'x', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));

  const Bytes report = ToBytes("a guard report of exactly forty-eight bytes.....");
  ASSERT_EQ(report.size(), 48u);
  // A 48-byte report of three blocks, encrypted by the test helper under the 4-byte key, decrypts
  // back through the guard context.
  EXPECT_EQ(Decrypt(guard, test::TwofishEncryptEcb(ToBytes("KrVx"), report)), report);

  TTwofishContext untouched;
  // Empty text leaves no key bytes and is refused with invalid_argument.
  EXPECT_THROW(KeyGuardCipher(untouched, ""), std::invalid_argument);
}

TEST(Twofish, MatchesLibgcryptOnRandomKeys) {
  SeededRandom random(2104);
  for (int round = 0; round < 200; ++round) {
    // libgcrypt keys 128 and 256 bits; shorter keys pad to 128.
    const size_t sizes[] = {1, 4, 13, 16, 32, 28};
    // Lengths 1, 4 and 13 exercise zero padding up to 128 bits, and 28 exercises padding up to 256
    // bits.
    Bytes key(sizes[random.Below(6)]);
    random.Fill(key.data(), key.size());
    Bytes plain(16 * (1 + random.Below(3)));
    random.Fill(plain.data(), plain.size());
    const Bytes cipher = test::TwofishEncryptEcb(key, plain);
    ASSERT_EQ(Decrypt(Keyed(key), cipher), plain) << "key " << BytesToHex(key);
    // The reference decryption must also recover the plaintext, so the helper and the reference
    // agree with each other as well as with this code.
    ASSERT_EQ(test::TwofishDecryptEcbReference(key, cipher), plain);
  }
}

TEST(Twofish, Rotations) {
  EXPECT_EQ(RotateLeft(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(RotateRight(0x80000001u, 1), 0xC0000000u);
  EXPECT_EQ(RotateLeft(0x12345678u, 0), 0x12345678u);
  EXPECT_EQ(RotateRight(0x12345678u, 8), 0x78123456u);
  // Rotating left by 31 equals rotating right by 1 for a 32-bit word.
  EXPECT_EQ(RotateLeft(0x12345678u, 31), RotateRight(0x12345678u, 1));
}

}  // namespace
}  // namespace korvex
