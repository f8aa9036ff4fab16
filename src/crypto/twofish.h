// Twofish decryption with full keying, for the guard reports. The daemon only
// ever decrypts; a keyed context is read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvex {

struct TTwofishContext {
  int32_t KeySize = 0;  // bits: 128, 192 or 256
  std::array<uint32_t, 40> SubKeys{};
  std::array<uint32_t, 4> SBoxKeys{};  // S(k-1) .. S0, in the order h consumes them
  std::array<std::array<uint32_t, 256>, 4> KeyedTables{};
  std::array<uint8_t, 16> IV{};
  std::array<uint8_t, 16> Chain{};
};

// Keys of 1..32 bytes, zero-padded to 16, 24 or 32. Any other length throws
// std::invalid_argument with the three-line message (CR-separated) and leaves
// the context as it was.
void TwofishInit(TTwofishContext& context, const uint8_t* key, int32_t keyLength,
                 const std::array<uint8_t, 16>* iv = nullptr);

// One 16-byte block; `in` and `out` may be the same buffer.
void TwofishDecryptBlock(const TTwofishContext& context, const uint8_t* in, uint8_t* out);

uint32_t RotateLeft(uint32_t x, int bits);
uint32_t RotateRight(uint32_t x, int bits);

// The guard cipher: only the first 4 bytes of the guard key text are key
// material (a shorter text gives a shorter, zero-padded key; an empty one throws).
void KeyGuardCipher(TTwofishContext& context, std::string_view guardKey);

}  // namespace korvex
