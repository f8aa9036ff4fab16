// Blowfish: published vectors in the little-endian half convention, the ECB and
// partial-block rules, key cycling, and agreement with libcrypto's Blowfish.
#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>

#include <algorithm>
#include <cstring>

#include "base/random.h"
#include "base/text.h"
#include "crypto/blowfish.h"
#include "support/vectors.h"

namespace korvex {
namespace {

// Reads four bytes from offset at as a big-endian 32-bit word, the form in which the vector rows
// give each half. Casting before shifting keeps b[at] << 24 out of signed int arithmetic.
uint32_t BigEndianWord(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// Our byte strings hold each half little-endian; libcrypto's hold them big-endian.
Bytes ReverseWords(Bytes b) {
  // Only whole 4-byte words are reversed; a trailing 1 to 3 bytes stay in place. For example, 01
  // 02 03 04 05 becomes 04 03 02 01 05.
  for (size_t i = 0; i + 4 <= b.size(); i += 4) std::reverse(b.begin() + i, b.begin() + i + 4);
  return b;
}

TBlowfishContext Keyed(const Bytes& key) {
  TBlowfishContext context;
  BlowfishInit(key, context);
  return context;
}

// Two contexts have the same key schedule when the P-array and every S-box compare equal.
bool SameSchedule(const TBlowfishContext& a, const TBlowfishContext& b) {
  return a.PArray == b.PArray && a.SBox == b.SBox;
}

// Each vector row is checked twice: first on the two 32-bit halves directly, then on byte strings
// through BlowfishEncrypt and BlowfishDecrypt.
TEST(Blowfish, PublishedVectorsAsHalves) {
  for (const auto& row : test::LoadVectors("blowfish.txt")) {
    SCOPED_TRACE(BytesToHex(row.key));
    const TBlowfishContext context = Keyed(row.key);
    uint32_t left = BigEndianWord(row.plaintext, 0);
    uint32_t right = BigEndianWord(row.plaintext, 4);
    BlowfishEncryptBlock(context, left, right);
    EXPECT_EQ(left, BigEndianWord(row.ciphertext, 0));
    EXPECT_EQ(right, BigEndianWord(row.ciphertext, 4));
    // Decrypting the halves in place must restore the plaintext halves, so decryption is the exact
    // inverse with the same context.
    BlowfishDecryptBlock(context, left, right);
    EXPECT_EQ(left, BigEndianWord(row.plaintext, 0));
    EXPECT_EQ(right, BigEndianWord(row.plaintext, 4));

    // On byte strings the halves are little-endian: reverse each word.
    EXPECT_EQ(BlowfishEncrypt(ReverseWords(row.plaintext), context), ReverseWords(row.ciphertext));
    EXPECT_EQ(BlowfishDecrypt(ReverseWords(row.ciphertext), context), ReverseWords(row.plaintext));
  }
}

TEST(Blowfish, MatchesLibcryptoOnRandomKeysAndBlocks) {
  SeededRandom random(2106);
  for (int round = 0; round < 300; ++round) {
    // Key lengths run from 1 to 80 bytes.
    Bytes key(1 + random.Below(80));  // also beyond the 72 bytes that matter
    random.Fill(key.data(), key.size());
    // Plaintext lengths run from 8 to 48 bytes in whole blocks, since the libcrypto ECB call below
    // handles one 8-byte block at a time.
    Bytes plain(8 * (1 + random.Below(6)));
    random.Fill(plain.data(), plain.size());

    BF_KEY reference;
    BF_set_key(&reference, static_cast<int>(key.size()), key.data());
    // The plaintext is converted to libcrypto's big-endian halves, encrypted block by block in
    // place, then converted back. expected is therefore in this code's little-endian convention.
    Bytes expected = ReverseWords(plain);
    for (size_t k = 0; k < expected.size(); k += 8) {
      BF_ecb_encrypt(&expected[k], &expected[k], &reference, BF_ENCRYPT);
    }
    expected = ReverseWords(expected);

    const TBlowfishContext context = Keyed(key);
    // ASSERT stops at the first disagreement and prints the key in hex so the failing round can be
    // reproduced.
    ASSERT_EQ(BlowfishEncrypt(plain, context), expected) << "key " << BytesToHex(key);
    ASSERT_EQ(BlowfishDecrypt(expected, context), plain);
  }
}

TEST(Blowfish, PartialBlocksAndLengths) {
  const TBlowfishContext context = Keyed(ToBytes("0123456789abcdef"));
  SeededRandom random(1);
  Bytes plain(16);
  random.Fill(plain.data(), plain.size());

  EXPECT_EQ(BlowfishEncrypt(plain, context).size(), 16u);
  const Bytes fifteen(plain.begin(), plain.begin() + 15);
  const Bytes eight(plain.begin(), plain.begin() + 8);
  // A 15-byte input encrypts exactly like its first 8 bytes, so a partial final block contributes
  // nothing to the output.
  EXPECT_EQ(BlowfishEncrypt(fifteen, context), BlowfishEncrypt(eight, context));  // tail dropped
  // Fewer than 8 bytes, including none, encrypt to an empty result rather than raising an error.
  EXPECT_TRUE(BlowfishEncrypt(Bytes(7, 0x41), context).empty());
  EXPECT_TRUE(BlowfishEncrypt({}, context).empty());
  EXPECT_EQ(BlowfishDecrypt(Bytes(8, 0), context).size(), 8u);

  // Unlike encryption, decryption refuses every length in this list with the same message, zero
  // included.
  for (size_t bad : {0u, 1u, 7u, 12u, 15u}) {
    SCOPED_TRACE(bad);
    try {
      BlowfishDecrypt(Bytes(bad, 0), context);
      ADD_FAILURE() << "decrypt accepted " << bad << " bytes";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Ciphertext is not a multiple of 8 bytes.");
    }
  }
}

TEST(Blowfish, NoChainingBetweenBlocks) {
  const TBlowfishContext context = Keyed(ToBytes("korvex-key"));
  const Bytes block = HexToBytes("0102030405060708");
  Bytes plain = block;
  plain.insert(plain.end(), {9, 9, 9, 9, 9, 9, 9, 9});
  plain.insert(plain.end(), block.begin(), block.end());
  const Bytes cipher = BlowfishEncrypt(plain, context);
  ASSERT_EQ(cipher.size(), 24u);
  // The first and third plaintext blocks are equal, so their ciphertext blocks must be equal too.
  // That could not hold if blocks were chained.
  EXPECT_TRUE(std::equal(cipher.begin(), cipher.begin() + 8, cipher.begin() + 16));
  // The different middle plaintext block gives a different ciphertext block from the first.
  EXPECT_FALSE(std::equal(cipher.begin(), cipher.begin() + 8, cipher.begin() + 8));
}

TEST(Blowfish, KeyBytesAreUsedCyclicallyUpTo72) {
  const Bytes key16 = HexToBytes("6b60cb5b82ce90b1cc2b6c556c6c6c6c");
  Bytes repeated;
  while (repeated.size() < 72) repeated.insert(repeated.end(), key16.begin(), key16.end());
  repeated.resize(72);
  // A 16-byte key repeated and cut to 72 bytes gives the same schedule as the key itself, so a
  // short key is read cyclically.
  EXPECT_TRUE(SameSchedule(Keyed(key16), Keyed(repeated)));

  Bytes longer = repeated;
  longer.insert(longer.end(), {1, 2, 3, 4, 5});
  // Bytes after the 72nd leave the schedule unchanged.
  EXPECT_TRUE(SameSchedule(Keyed(repeated), Keyed(longer)));

  Bytes changed = key16;
  changed[15] ^= 1;
  // Flipping one bit in the last key byte changes the schedule, which shows the equalities above
  // are not trivially true.
  EXPECT_FALSE(SameSchedule(Keyed(key16), Keyed(changed)));
}

TEST(Blowfish, EmptyKeyIsRefused) {
  TBlowfishContext context;
  // An empty key leaves nothing to cycle over and is refused with invalid_argument.
  EXPECT_THROW(BlowfishInit(Bytes{}, context), std::invalid_argument);
}

}  // namespace
}  // namespace korvex

#pragma GCC diagnostic pop
