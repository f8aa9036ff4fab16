// LRKey block encoding (zlib's Adler-32).
#include "tools/client/lrkey_block.h"

#include <zlib.h>

#include <stdexcept>

namespace korvex::client {

// The start key wraps modulo 256 through the cast. With LRKeyInit 100, 160 + 100 = 260 becomes 4.
// Both steps are cut to their low byte the same way.
LRKeyScramble AgreedLRKeyScramble(const TSettings& settings) {
  return {static_cast<uint8_t>(160 + settings.LRKeyInit), static_cast<uint8_t>(settings.LRKeyStepEven),
          static_cast<uint8_t>(settings.LRKeyStepOdd)};
}

Bytes EncodeLRKeyBlock(const Bytes& hardwareKey, const Bytes& credentialBlock, const LRKeyScramble& scramble) {
  if (hardwareKey.size() != 32 || credentialBlock.size() != 128) {
    throw std::invalid_argument("LRKey block needs a 32-byte hardware key and a 128-byte credential block");
  }
  Bytes block = hardwareKey;
  block.insert(block.end(), credentialBlock.begin(), credentialBlock.end());
  // The checksum covers the 160 plain bytes, so it must be taken before the XOR loop below changes
  // them.
  const uLong sum = adler32(adler32(0L, Z_NULL, 0), block.data(), static_cast<uInt>(block.size()));
  uint8_t key = scramble.start;
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] ^= key;
    // Even indices advance the key by stepEven and odd ones by stepOdd, wrapping as uint8_t. Byte
    // 0 uses start, byte 1 uses start + stepEven, and byte 2 uses start + stepEven + stepOdd.
    key = static_cast<uint8_t>(key + (i % 2 == 0 ? scramble.stepEven : scramble.stepOdd));
  }
  for (int i = 0; i < 4; ++i) block.push_back(static_cast<uint8_t>(sum >> (8 * i)));
  return block;
}

}  // namespace korvex::client
