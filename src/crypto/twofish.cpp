// Twofish key setup (full keying) and block decryption, as published by its
// designers; words are little-endian as in the reference code.
#include "crypto/twofish.h"

#include <algorithm>
#include <stdexcept>

#include "crypto/twofish_tables.h"

namespace korvex {
namespace {

using twofish::kQ0;
using twofish::kQ1;

// Multiplying by kRho copies one byte into all four positions. With i = 1, 2 * i * kRho is
// 0x02020202, the h input for subkey A of that pair.
constexpr uint32_t kRho = 0x01010101u;

// Index 0 is the least significant byte.
inline uint8_t ByteOf(uint32_t word, int index) { return static_cast<uint8_t>(word >> (8 * index)); }

inline uint32_t LoadLe(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLe(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Byte column j of the h function before the MDS step: the chain of q
// permutations with key bytes XORed in, longest keys entering first.
uint8_t KeyedByte(int j, uint8_t y, const uint32_t* list, int k) {
  static constexpr const twofish::ByteTable* kStage4[4] = {&kQ1, &kQ0, &kQ0, &kQ1};
  static constexpr const twofish::ByteTable* kStage3[4] = {&kQ1, &kQ1, &kQ0, &kQ0};
  static constexpr const twofish::ByteTable* kStage2[4] = {&kQ0, &kQ1, &kQ0, &kQ1};
  static constexpr const twofish::ByteTable* kStage1[4] = {&kQ0, &kQ0, &kQ1, &kQ1};
  static constexpr const twofish::ByteTable* kStage0[4] = {&kQ1, &kQ0, &kQ1, &kQ0};
  // k is the number of 64-bit key words: 2, 3 or 4. The extra stage for 4 runs only for 256-bit
  // keys, and the one for 3 or more runs for 192-bit keys and up.
  if (k == 4) y = (*kStage4[j])[y] ^ ByteOf(list[3], j);
  if (k >= 3) y = (*kStage3[j])[y] ^ ByteOf(list[2], j);
  y = (*kStage2[j])[y] ^ ByteOf(list[1], j);
  y = (*kStage1[j])[y] ^ ByteOf(list[0], j);
  return (*kStage0[j])[y];
}

uint32_t H(uint32_t x, const uint32_t* list, int k) {
  uint32_t z = 0;
  // Each byte of x passes through its own keyed chain. Column j's MDS table is looked up, and the
  // four results are XORed.
  for (int j = 0; j < 4; ++j) z ^= twofish::kMdsTables[j][KeyedByte(j, ByteOf(x, j), list, k)];
  return z;
}

// One Reed-Solomon word from 8 key bytes.
uint32_t ReedSolomon(const uint8_t* m) {
  uint32_t word = 0;
  // Each output byte is one row of kRs times the 8 key bytes, over GF(2^8) reduced by
  // kRsPolynomial. Row r lands in byte r of the word.
  for (int row = 0; row < 4; ++row) {
    uint8_t s = 0;
    for (int col = 0; col < 8; ++col) s ^= twofish::GfMultiply(twofish::kRs[row][col], m[col], twofish::kRsPolynomial);
    word |= static_cast<uint32_t>(s) << (8 * row);
  }
  return word;
}

inline uint32_t G(const TTwofishContext& c, uint32_t x) {
  return c.KeyedTables[0][x & 0xFF] ^ c.KeyedTables[1][(x >> 8) & 0xFF] ^ c.KeyedTables[2][(x >> 16) & 0xFF] ^
         c.KeyedTables[3][x >> 24];
}

}  // namespace

uint32_t RotateLeft(uint32_t x, int bits) {
  // Masking keeps the shift within 0..31. Zero is handled apart because a shift by 32 is
  // undefined.
  bits &= 31;
  return bits == 0 ? x : (x << bits) | (x >> (32 - bits));
}

uint32_t RotateRight(uint32_t x, int bits) {
  bits &= 31;
  return bits == 0 ? x : (x >> bits) | (x << (32 - bits));
}

void TwofishInit(TTwofishContext& context, const uint8_t* key, int32_t keyLength,
                 const std::array<uint8_t, 16>* iv) {
  // Checked before anything is written, so a bad key leaves context as it was.
  if (keyLength <= 0 || keyLength > 32 || key == nullptr) {
    throw std::invalid_argument(
        "Key (password) has to be between 1 and 32 bytes.\r"
        "If you want to use a longer password please check\r"
        "\"Use Hash of password\" in the password dialog.");
  }
  // Built in a local and assigned at the end, so context changes only once every table is ready.
  TTwofishContext next;
  if (iv != nullptr) next.IV = *iv;
  next.Chain = next.IV;

  std::array<uint8_t, 32> padded{};
  std::copy(key, key + keyLength, padded.begin());
  // Lengths round up to 128, 192 or 256 bits. A 20-byte key is zero-padded to 24 and keyed as 192
  // bits, giving k = 3.
  next.KeySize = keyLength <= 16 ? 128 : keyLength <= 24 ? 192 : 256;
  const int k = next.KeySize / 64;

  std::array<uint32_t, 4> even{};
  std::array<uint32_t, 4> odd{};
  // Each 8-byte chunk gives an even word (bytes 0..3), an odd word (bytes 4..7) and one S-box key.
  // The S-box keys are stored in reverse: chunk 0's goes to SBoxKeys[k-1].
  for (int i = 0; i < k; ++i) {
    even[i] = LoadLe(&padded[8 * i]);
    odd[i] = LoadLe(&padded[8 * i + 4]);
    next.SBoxKeys[k - 1 - i] = ReedSolomon(&padded[8 * i]);
  }

  // Forty subkeys, two per i. A is h of the even words; B is h of the odd words, rotated left 8.
  // The pair is A + B and (A + 2B) rotated left 9, both mod 2^32.
  for (uint32_t i = 0; i < 20; ++i) {
    const uint32_t a = H(2 * i * kRho, even.data(), k);
    const uint32_t b = RotateLeft(H((2 * i + 1) * kRho, odd.data(), k), 8);
    next.SubKeys[2 * i] = a + b;
    next.SubKeys[2 * i + 1] = RotateLeft(a + 2 * b, 9);
  }

  // Full keying: all 4 x 256 table entries are computed here with the S-box keys, so G needs only
  // four lookups per word.
  for (int j = 0; j < 4; ++j) {
    for (unsigned x = 0; x < 256; ++x) {
      next.KeyedTables[j][x] =
          twofish::kMdsTables[j][KeyedByte(j, static_cast<uint8_t>(x), next.SBoxKeys.data(), k)];
    }
  }
  context = next;
}

void TwofishDecryptBlock(const TTwofishContext& c, const uint8_t* in, uint8_t* out) {
  const uint32_t* key = c.SubKeys.data();
  // Decryption first undoes the output whitening, using subkeys 4..7.
  uint32_t r0 = LoadLe(in) ^ key[4];
  uint32_t r1 = LoadLe(in + 4) ^ key[5];
  uint32_t r2 = LoadLe(in + 8) ^ key[6];
  uint32_t r3 = LoadLe(in + 12) ^ key[7];

  // round walks 15, 13, ..., 1: 8 iterations of two rounds each. Round subkeys are taken from the
  // top, so the first pair used is key[38] and key[39].
  for (int round = 15; round > 0; round -= 2) {
    uint32_t t0 = G(c, r0);
    uint32_t t1 = G(c, RotateLeft(r1, 8));
    r2 = RotateLeft(r2, 1) ^ (t0 + t1 + key[2 * round + 8]);
    r3 = RotateRight(r3 ^ (t0 + 2 * t1 + key[2 * round + 9]), 1);

    t0 = G(c, r2);
    t1 = G(c, RotateLeft(r3, 8));
    r0 = RotateLeft(r0, 1) ^ (t0 + t1 + key[2 * round + 6]);
    r1 = RotateRight(r1 ^ (t0 + 2 * t1 + key[2 * round + 7]), 1);
  }

  // Halves leave in the order r2, r3, r0, r1, with the input whitening (subkeys 0..3) removed.
  StoreLe(out, r2 ^ key[0]);
  StoreLe(out + 4, r3 ^ key[1]);
  StoreLe(out + 8, r0 ^ key[2]);
  StoreLe(out + 12, r1 ^ key[3]);
}

void KeyGuardCipher(TTwofishContext& context, std::string_view guardKey) {
  // At most the first four bytes of guardKey are used. An empty guardKey gives length 0, and
  // TwofishInit throws std::invalid_argument.
  const size_t length = std::min<size_t>(guardKey.size(), 4);
  TwofishInit(context, reinterpret_cast<const uint8_t*>(guardKey.data()), static_cast<int32_t>(length));
}

}  // namespace korvex
