// Blowfish in ECB over byte strings, with each 8-byte block read as two
// little-endian 32-bit halves. Every packet of both ports goes through here.
// A keyed context is read-only; re-keying must not overlap its use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace korvex {

struct TBlowfishContext {
  std::array<std::array<uint32_t, 256>, 4> SBox;
  std::array<uint32_t, 18> PArray;
};

// The standard key schedule; key bytes are taken cyclically until 72 are used.
// Throws std::invalid_argument for an empty key (the context is then unusable).
void BlowfishInit(const uint8_t* key, size_t keyLength, TBlowfishContext& context);
inline void BlowfishInit(const Bytes& key, TBlowfishContext& context) { BlowfishInit(key.data(), key.size(), context); }

void BlowfishEncryptBlock(const TBlowfishContext& context, uint32_t& left, uint32_t& right);
void BlowfishDecryptBlock(const TBlowfishContext& context, uint32_t& left, uint32_t& right);

// Whole blocks only: a trailing 1..7 bytes are dropped from the result.
Bytes BlowfishEncrypt(const Bytes& plaintext, const TBlowfishContext& context);
// Throws std::runtime_error "Ciphertext is not a multiple of 8 bytes." for an
// empty input or one with a partial block.
Bytes BlowfishDecrypt(const Bytes& ciphertext, const TBlowfishContext& context);

// In place over `size` bytes; only whole blocks are touched.
void BlowfishEncryptInPlace(uint8_t* data, size_t size, const TBlowfishContext& context);
void BlowfishDecryptInPlace(uint8_t* data, size_t size, const TBlowfishContext& context);

}  // namespace korvex
