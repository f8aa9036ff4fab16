// Init packet pieces. The scramble and XOR steps bind every game client, so
// their order and offsets are exactly what clients undo.
#include "session/init_packet.h"

#include <stdexcept>
#include <utility>

#include "session/packet.h"

namespace korvex {
namespace {

// Length the client key must have whenever the key field is present.
constexpr size_t kClientKeySize = 16;

}  // namespace

// Each step reads the output of the one before: bytes 0..3 swap with 77..80, the upper half is
// XORed into the lower, 52..55 into 13..16, then the lower half back into the upper.
Bytes ScrambleModulus(Bytes m) {
  if (m.size() != kModulusSize) return {};
  for (size_t i = 0; i < 4; ++i) std::swap(m[i], m[77 + i]);
  for (size_t i = 0; i < 64; ++i) m[i] ^= m[64 + i];
  for (size_t i = 0; i < 4; ++i) m[13 + i] ^= m[52 + i];
  for (size_t i = 0; i < 64; ++i) m[64 + i] ^= m[i];
  return m;
}

// The key first absorbs the plain word and then masks it: key 1 and word 2 give key 3 and a stored
// word of 1. Bytes 0..3 stay plain, and a tail shorter than four bytes is skipped.
uint32_t ApplyInitXor(Bytes& p, uint32_t key) {
  for (size_t o = 4; o + 4 <= p.size(); o += 4) {
    const uint32_t w = static_cast<uint32_t>(p[o]) | static_cast<uint32_t>(p[o + 1]) << 8 |
                       static_cast<uint32_t>(p[o + 2]) << 16 | static_cast<uint32_t>(p[o + 3]) << 24;
    key += w;
    WriteD(p, w ^ key, o);
  }
  return key;
}

Bytes BuildInitPayload(uint32_t sessionId, const Bytes& scrambledModulus, const Bytes& clientKey, bool c4) {
  if (scrambledModulus.size() != kModulusSize) throw std::invalid_argument("scrambled modulus must be 128 bytes");
  if (!c4 && clientKey.size() != kClientKeySize) throw std::invalid_argument("client key must be 16 bytes");
  Bytes p;
  p.reserve(kInitPayloadSize);
  WriteC(p, 0x00);
  WriteD(p, sessionId);
  WriteD(p, kProtocolRevision);
  p.insert(p.end(), scrambledModulus.begin(), scrambledModulus.end());
  p.resize(p.size() + 16, 0);
  if (!c4) {
    p.insert(p.end(), clientKey.begin(), clientKey.end());
    p.resize(kInitPayloadSize, 0);
  }
  return p;
}

}  // namespace korvex
