// The LRKey form of the credentials: the machine's 32-byte hardware key and
// the credential block, protected by Adler-32 and a running one-byte XOR key
// agreed with the guard module.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/settings.h"

namespace korvex::client {

struct LRKeyScramble {
  uint8_t start = 0;  // the key for byte 0 (derived from the block length by agreement)
  uint8_t stepEven = 0;
  uint8_t stepOdd = 0;
};

// The values the guard module was built with: the start key is the scrambled
// length (160) plus LRKeyInit, modulo 256.
LRKeyScramble AgreedLRKeyScramble(const TSettings& settings);

// 164 bytes: the scrambled hardware key and credential block, then the
// Adler-32 of the unscrambled 160 bytes, little-endian and not scrambled.
Bytes EncodeLRKeyBlock(const Bytes& hardwareKey32, const Bytes& credentialBlock128, const LRKeyScramble& scramble);

}  // namespace korvex::client
