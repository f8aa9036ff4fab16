// Blowfish: the published key schedule and Feistel rounds; only the loading of
// block halves is little-endian, which every peer of the daemon expects.
#include "crypto/blowfish.h"

#include <stdexcept>

#include "crypto/blowfish_tables.h"

namespace korvex {
namespace {

// Sixteen rounds with the 18-entry P-array: the round loops use P[0..15], and P[16] and P[17] are
// the final whitening.
constexpr int kRounds = 16;

// F splits x into its four bytes, high byte first. It combines the four S-box lookups by add, XOR,
// add, each wrapping mod 2^32.
inline uint32_t F(const TBlowfishContext& c, uint32_t x) {
  return ((c.SBox[0][x >> 24] + c.SBox[1][(x >> 16) & 0xFF]) ^ c.SBox[2][(x >> 8) & 0xFF]) +
         c.SBox[3][x & 0xFF];
}

// Little-endian load: the bytes 01 02 03 04 give 0x04030201. Both halves of every block are read
// this way.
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

// Templated on the block function so encryption and decryption share one loop. The test k + 8 <=
// size stops before a partial tail: with size 13, bytes 0..7 are processed and bytes 8..12 are
// left as they were.
template <void (*Block)(const TBlowfishContext&, uint32_t&, uint32_t&)>
void EcbInPlace(uint8_t* data, size_t size, const TBlowfishContext& context) {
  for (size_t k = 0; k + 8 <= size; k += 8) {
    uint32_t left = LoadLe(data + k);
    uint32_t right = LoadLe(data + k + 4);
    Block(context, left, right);
    StoreLe(data + k, left);
    StoreLe(data + k + 4, right);
  }
}

}  // namespace

void BlowfishEncryptBlock(const TBlowfishContext& c, uint32_t& left, uint32_t& right) {
  uint32_t l = left;
  uint32_t r = right;
  // Each iteration is two rounds, so i walks 0, 2, ..., 14. The halves trade roles between the two
  // rounds instead of being swapped after each one.
  for (int i = 0; i < kRounds; i += 2) {
    l ^= c.PArray[i];
    r ^= F(c, l);
    r ^= c.PArray[i + 1];
    l ^= F(c, r);
  }
  l ^= c.PArray[16];
  r ^= c.PArray[17];
  // Swap folded in: the standard's final halves are (r, l).
  left = r;
  right = l;
}

void BlowfishDecryptBlock(const TBlowfishContext& c, uint32_t& left, uint32_t& right) {
  uint32_t l = left;
  uint32_t r = right;
  // The P entries are taken in reverse: i walks 17, 15, ..., 3, using P[i] and then P[i-1]. P[1]
  // and P[0] then finish, mirroring the encryption loop step for step.
  for (int i = kRounds + 1; i > 1; i -= 2) {
    l ^= c.PArray[i];
    r ^= F(c, l);
    r ^= c.PArray[i - 1];
    l ^= F(c, r);
  }
  l ^= c.PArray[1];
  r ^= c.PArray[0];
  left = r;
  right = l;
}

void BlowfishInit(const uint8_t* key, size_t keyLength, TBlowfishContext& context) {
  if (key == nullptr || keyLength == 0) throw std::invalid_argument("Blowfish key is empty");
  context.SBox = kBlowfishInitialS;
  context.PArray = kBlowfishInitialP;

  // The index wraps around the key. With a 5-byte key, the first word takes bytes 0..3 and the
  // second takes 4, 0, 1, 2. Key bytes enter each word big-endian, with the first byte in the high
  // bits.
  size_t next = 0;
  for (uint32_t& p : context.PArray) {
    uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
      word = word << 8 | key[next];
      next = next + 1 == keyLength ? 0 : next + 1;
    }
    p ^= word;
  }

  // The chain starts from an all-zero block, and each encryption uses the tables as replaced so
  // far. It continues from the P-array into the S-boxes: 9 encryptions for P and 512 for the
  // boxes, strictly in this order.
  uint32_t left = 0;
  uint32_t right = 0;
  for (size_t i = 0; i < context.PArray.size(); i += 2) {
    BlowfishEncryptBlock(context, left, right);
    context.PArray[i] = left;
    context.PArray[i + 1] = right;
  }
  for (auto& box : context.SBox) {
    for (size_t i = 0; i < box.size(); i += 2) {
      BlowfishEncryptBlock(context, left, right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
}

void BlowfishEncryptInPlace(uint8_t* data, size_t size, const TBlowfishContext& context) {
  EcbInPlace<BlowfishEncryptBlock>(data, size, context);
}

void BlowfishDecryptInPlace(uint8_t* data, size_t size, const TBlowfishContext& context) {
  EcbInPlace<BlowfishDecryptBlock>(data, size, context);
}

Bytes BlowfishEncrypt(const Bytes& plaintext, const TBlowfishContext& context) {
  // The length is rounded down to whole blocks: 13 bytes become 8, and 7 or fewer give an empty
  // result.
  Bytes out(plaintext.begin(), plaintext.begin() + static_cast<std::ptrdiff_t>(plaintext.size() / 8 * 8));
  BlowfishEncryptInPlace(out.data(), out.size(), context);
  return out;
}

Bytes BlowfishDecrypt(const Bytes& ciphertext, const TBlowfishContext& context) {
  // An empty input is refused here, although the in-place form accepts one and does nothing.
  if (ciphertext.empty() || ciphertext.size() % 8 != 0) {
    throw std::runtime_error("Ciphertext is not a multiple of 8 bytes.");
  }
  Bytes out = ciphertext;
  BlowfishDecryptInPlace(out.data(), out.size(), context);
  return out;
}

}  // namespace korvex
