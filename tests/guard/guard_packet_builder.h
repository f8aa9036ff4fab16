// Builds guard packets the way the client-side module does, with hooks to
// spoil single check words, for the guard tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "crypto/xor_sum.h"
#include "support/twofish_encrypt.h"

namespace korvex::test {

struct GuardReportSpec {
  std::array<uint32_t, 2> integrity{0x11111111u, 0x22222222u};
  uint64_t hardwareKey = 0x0123456789abcdefull;
  uint8_t windows = 101;
  std::array<uint8_t, 15> cheats{};  // code n at index n - 1
  // XORed into the check words A, B, C, D before encryption (0 = correct).
  std::array<uint32_t, 4> spoil{};
};

inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The first 4 bytes of the guard key text, zero-padded: the cipher key.
inline Bytes GuardKeyBytes(std::string_view keyText) {
  Bytes key(16, 0);
  std::copy_n(keyText.begin(), std::min<size_t>(4, keyText.size()), key.begin());
  return key;
}

// An inner client frame of `length` bytes (its first two bytes are the length).
inline Bytes InnerFrame(size_t length) {
  Bytes frame(length);
  for (size_t i = 2; i < length; ++i) frame[i] = static_cast<uint8_t>(i * 7 + 3);
  if (length >= 1) frame[0] = static_cast<uint8_t>(length);
  if (length >= 2) frame[1] = static_cast<uint8_t>(length >> 8);
  return frame;
}

// A 255-byte guard packet around `inner` (at most 204 bytes).
inline Bytes BuildGuardPacket(const Bytes& inner, const GuardReportSpec& spec, std::string_view keyText,
                              uint32_t magic) {
  const Bytes key = GuardKeyBytes(keyText);
  const size_t L = inner.size();
  Bytes raw(255, 0xCC);
  raw[0] = 255;
  raw[1] = 0;
  raw[2] = 0xF0;
  std::copy(inner.begin(), inner.end(), raw.begin() + 3);
  const uint32_t a = L >= 2 ? XorSum(raw.data() + 5, L - 2) : 0;

  Bytes plain(48, 0);
  PutLe32(&plain[0], spec.integrity[0]);
  PutLe32(&plain[4], spec.integrity[1]);
  PutLe32(&plain[8], static_cast<uint32_t>(spec.hardwareKey));
  PutLe32(&plain[12], static_cast<uint32_t>(spec.hardwareKey >> 32));
  plain[16] = spec.windows;
  std::copy(spec.cheats.begin(), spec.cheats.end(), plain.begin() + 17);
  const uint32_t b = XorSum(plain.data(), 32);
  for (size_t i = 0; i < 32; i += 4) PutLe32(&plain[i], XorSum(&plain[i], 4) ^ a);

  const Bytes head = TwofishEncryptEcb(key, Bytes(plain.begin(), plain.begin() + 32));
  std::copy(head.begin(), head.end(), raw.begin() + 3 + static_cast<ptrdiff_t>(L));
  const uint32_t c = XorSum(raw.data() + 2, L + 33);
  PutLe32(&plain[32], a ^ spec.spoil[0]);
  PutLe32(&plain[36], b ^ spec.spoil[1]);
  PutLe32(&plain[40], c ^ spec.spoil[2]);
  PutLe32(&plain[44], magic ^ spec.spoil[3]);
  const Bytes tail = TwofishEncryptEcb(key, Bytes(plain.begin() + 32, plain.end()));
  std::copy(tail.begin(), tail.end(), raw.begin() + 3 + static_cast<ptrdiff_t>(L) + 32);
  return raw;
}

}  // namespace korvex::test
