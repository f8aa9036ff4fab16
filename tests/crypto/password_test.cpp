// Digests against the published vectors and the stored password forms.
#include "crypto/password.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/random.h"
#include "base/text.h"
#include "crypto/digest.h"

namespace korvex {
namespace {

// The same table checks the MD5 hex helper, the raw MD5 bytes turned into hex, and the raw SHA-1
// bytes turned into hex.
TEST(Digest, PublishedVectors) {
  struct Case {
    const char* input;
    const char* md5;
    const char* sha1;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "9098b617171e5464c43a69093fed6963", "a9d6c8324dd7c13bf798e82164c14c0bfe27f39f"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Md5Hex(ToBytes(c.input)), c.md5);
    EXPECT_EQ(BytesToHex(Md5(ToBytes(c.input))), c.md5);
    EXPECT_EQ(BytesToHex(Sha1(ToBytes(c.input))), c.sha1);
  }
}

TEST(Digest, ZeroBytesAreData) {
  const Bytes withZero{'a', 0, 'b'};
  // Digest inputs are byte strings. 'a', 0, 'b' differs from "a" and from "ab", so a zero byte
  // neither ends the input nor is dropped from it.
  EXPECT_NE(Md5(withZero), Md5(ToBytes("a")));
  EXPECT_NE(Sha1(withZero), Sha1(ToBytes("ab")));
  // Raw digests are 16 bytes for MD5 and 20 for SHA-1.
  EXPECT_EQ(Md5(withZero).size(), 16u);
  EXPECT_EQ(Sha1(withZero).size(), 20u);
}

TEST(Password, SchemeSelection) {
  TSettings s;
  // With neither flag set the legacy form is chosen. SHA-1 is chosen only on its own, and MD5 wins
  // whenever its flag is set, whatever the SHA-1 flag says.
  EXPECT_EQ(SelectPasswordScheme(s), PasswordScheme::Legacy);
  s.Sha1 = true;
  EXPECT_EQ(SelectPasswordScheme(s), PasswordScheme::Sha1);
  s.Md5Simple = true;
  EXPECT_EQ(SelectPasswordScheme(s), PasswordScheme::Md5);
  s.Sha1 = false;
  EXPECT_EQ(SelectPasswordScheme(s), PasswordScheme::Md5);
}

TEST(Password, FormsOfAbc) {
  const Bytes abc = ToBytes("abc");
  // The legacy form is compared as hex against a fixed expected value for "abc".
  EXPECT_EQ(BytesToHex(EncryptPassword(abc, PasswordScheme::Legacy)), "35400fafa97c2547db891d3dbff9bf13");
  // Raw digests, not their hex text.
  EXPECT_EQ(EncryptPassword(abc, PasswordScheme::Md5), HexToBytes("9098b617171e5464c43a69093fed6963"));
  EXPECT_EQ(EncryptPassword(abc, PasswordScheme::Sha1), HexToBytes("a9d6c8324dd7c13bf798e82164c14c0bfe27f39f"));
}

TEST(Password, LegacyScrambleHasNoZeroByteAndFixedLength) {
  SeededRandom random(7);
  for (int round = 0; round < 2000; ++round) {
    // Password lengths run from 0 to 16 bytes, the range for which the legacy form exists.
    Bytes password(random.Below(17));
    // Bias towards zero bytes: they are what the 0x66 substitution exists for.
    for (uint8_t& b : password) b = random.Below(3) == 0 ? 0 : static_cast<uint8_t>(random.NextU32());
    const Bytes form = EncryptPassword(password, PasswordScheme::Legacy);
    // Every legacy form is exactly 16 bytes with no zero byte, whatever the input.
    ASSERT_EQ(form.size(), 16u);
    ASSERT_EQ(std::count(form.begin(), form.end(), 0), 0) << BytesToHex(password);
  }
  // Even the empty password yields a full 16-byte form free of zero bytes.
  const Bytes empty = EncryptPassword({}, PasswordScheme::Legacy);
  EXPECT_EQ(empty.size(), 16u);
  EXPECT_EQ(std::count(empty.begin(), empty.end(), 0), 0);
}

TEST(Password, LegacyScrambleLengthEdges) {
  // Zero padding is implicit: a trailing zero byte changes nothing.
  EXPECT_EQ(LegacyScramble(ToBytes("abc")), LegacyScramble(Bytes{'a', 'b', 'c', 0}));
  const Bytes sixteen = ToBytes("0123456789abcdef");
  Bytes fifteen(sixteen.begin(), sixteen.end() - 1);
  // Sixteen bytes is the longest input that still yields a form.
  EXPECT_EQ(LegacyScramble(sixteen).size(), 16u);
  // Dropping the last byte changes the result, so the 16th byte is not ignored.
  EXPECT_NE(LegacyScramble(sixteen), LegacyScramble(fifteen));
  // No legacy form beyond 16 bytes: empty matches no stored scramble.
  EXPECT_TRUE(LegacyScramble(ToBytes("0123456789abcdefg")).empty());
}

TEST(Password, SaltedForm) {
  // Reference values computed with an independent implementation (Python hashlib).
  EXPECT_EQ(Md5Password(ToBytes("abc"), "salt"), "5d1b38798903798ad28c39dc08f4efa4");
  EXPECT_EQ(Md5Password({}, "Korvex-Salt_42"), "09ca3a3d4fd5121c9e262138bba694e0");
  EXPECT_EQ(Md5Password(Bytes{'P', 'a', '5', '5', 0, 'w', '0', 'r', 'd'}, "x"), "11243e0a827802bb3f5ddd75b57146e3");
  // The salt is part of the digest input: the same password with another salt gives another form.
  EXPECT_NE(Md5Password(ToBytes("abc"), "salt"), Md5Password(ToBytes("abc"), "pepper"));
  const std::string form = Md5Password(ToBytes("Secret"), "s");
  // The salted form is the text of one MD5 digest, 32 lower-case hex characters.
  EXPECT_EQ(form.size(), 32u);
  EXPECT_TRUE(
      std::all_of(form.begin(), form.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
}

}  // namespace
}  // namespace korvex
