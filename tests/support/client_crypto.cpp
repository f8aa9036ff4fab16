// Client-side counterparts of the Init packet and credential encodings.
#include "support/client_crypto.h"

#include <stdexcept>
#include <utility>

#include "login/credentials.h"
#include "login/packet.h"
#include "login/rsa_key.h"

namespace korvex::test {
namespace {

// Reads four bytes starting at `at` as a little-endian word. The caller keeps at + 3 within the
// buffer.
uint32_t WordAt(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

// Each step is its own inverse, because it XORs bytes with bytes that step leaves alone, or swaps.
// Running the steps in this order undoes them.
Bytes UnscrambleModulus(Bytes m) {
  if (m.size() != 128) throw std::invalid_argument("modulus must be 128 bytes");
  for (size_t i = 0; i < 64; ++i) m[64 + i] ^= m[i];
  for (size_t i = 0; i < 4; ++i) m[13 + i] ^= m[52 + i];
  for (size_t i = 0; i < 64; ++i) m[i] ^= m[64 + i];
  for (size_t i = 0; i < 4; ++i) std::swap(m[i], m[77 + i]);
  return m;
}

// Walks the words from the last one down to offset 4. Each stored word XOR the running key gives
// the plain word, and the key then drops by that plain value. The word at offset 0 is left alone.
// The last word is XORed with itself, giving the zero tail.
Bytes UndoInitXor(Bytes p) {
  if (p.size() < 8 || p.size() % 4 != 0) throw std::invalid_argument("not an Init payload");
  uint32_t key = WordAt(p, p.size() - 4);
  for (size_t o = p.size() - 4; o >= 4; o -= 4) {
    const uint32_t plain = WordAt(p, o) ^ key;
    WriteD(p, plain, o);
    key -= plain;
  }
  return p;
}

// The account fills at most 14 bytes from 94 and the password at most 16 from 108, both moved 4 on
// with c4. Longer input is cut, and shorter input leaves zero bytes after it. The marker sets
// bytes 124 to 127 to 0xFF.
Bytes CredentialBlock(std::string_view account, std::string_view password, bool traderMarker, bool c4) {
  Bytes block(kCredentialBlockSize, 0);
  const size_t shift = c4 ? 4 : 0;
  for (size_t i = 0; i < account.size() && i < 14; ++i) block[94 + shift + i] = static_cast<uint8_t>(account[i]);
  for (size_t i = 0; i < password.size() && i < 16; ++i) block[108 + shift + i] = static_cast<uint8_t>(password[i]);
  if (traderMarker && !c4) {
    for (size_t i = 124; i < 128; ++i) block[i] = 0xFF;
  }
  return block;
}

Bytes EncryptForModulus(const Bytes& modulus, const Bytes& plain) {
  const RsaKey key = RsaKey::FromPublicModulus(modulus);
  std::optional<Bytes> cipher = key.RawPublic(plain);
  if (!cipher) throw std::runtime_error("public-key operation failed");
  return *cipher;
}

// The Adler-32 sum is taken over the 32 + 128 plain bytes, before scrambling, and written after
// the scramble.
Bytes EncodeLRKeyBlock(const Bytes& hardwareKey32, const Bytes& credentialBlock, const TSettings& settings) {
  if (hardwareKey32.size() != kHardwareKeySize || credentialBlock.size() != kCredentialBlockSize) {
    throw std::invalid_argument("LRKey block needs a 32-byte hardware key and a 128-byte credential block");
  }
  Bytes block = hardwareKey32;
  block.insert(block.end(), credentialBlock.begin(), credentialBlock.end());
  const uint32_t sum = Adler32(block.data(), block.size());
  ScrambleLRKeyBytes(block.data(), block.size(), settings);
  WriteD(block, sum);
  return block;
}

}  // namespace korvex::test
