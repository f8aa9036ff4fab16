// Guard packet sealing for the fuzz harnesses (Twofish encryption from libgcrypt).
#include "support/guard_seal.h"

#include <algorithm>

#include "crypto/xor_sum.h"
#include "support/twofish_encrypt.h"

namespace korvex::fuzz {
namespace {

// Writes `v` least significant byte first, so 0x11223344 becomes 44 33 22 11.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The cipher key is the first four bytes of the guard key at most, zero-padded to 16. The packet
// is 255 filler bytes holding the header 255, 0, 0xF0, then `inner` at offset 3, then a 32-byte
// enciphered report, then a 16-byte enciphered block of check words; 3 + 204 + 48 = 255 is where
// the limit on `inner` comes from.
Bytes SealGuardPacket(const Bytes& inner, const GuardReportFields& fields, std::string_view guardKey,
                      uint32_t magic, uint8_t filler) {
  Bytes key(guardKey.begin(), guardKey.begin() + static_cast<ptrdiff_t>(std::min<size_t>(4, guardKey.size())));
  key.resize(16, 0);
  const size_t L = inner.size();
  Bytes raw(255, filler);
  raw[0] = 255;
  raw[1] = 0;
  raw[2] = 0xF0;
  std::copy(inner.begin(), inner.end(), raw.begin() + 3);
  // A covers `inner` from its third byte on (raw offset 5) and is 0 when `inner` is shorter than
  // two bytes.
  const uint32_t a = L >= 2 ? XorSum(raw.data() + 5, L - 2) : 0;

  Bytes plain(48, 0);
  PutLe32(&plain[0], fields.integrity[0]);
  PutLe32(&plain[4], fields.integrity[1]);
  PutLe32(&plain[8], static_cast<uint32_t>(fields.hardwareKey));
  PutLe32(&plain[12], static_cast<uint32_t>(fields.hardwareKey >> 32));
  plain[16] = fields.windows;
  std::copy(fields.cheats.begin(), fields.cheats.end(), plain.begin() + 17);
  // B is taken over the report before masking; each word is then replaced by the XorSum of its own
  // four bytes XORed with A.
  const uint32_t b = XorSum(plain.data(), 32);
  for (size_t i = 0; i < 32; i += 4) PutLe32(&plain[i], XorSum(&plain[i], 4) ^ a);

  const Bytes head = test::TwofishEncryptEcb(key, Bytes(plain.begin(), plain.begin() + 32));
  std::copy(head.begin(), head.end(), raw.begin() + 3 + static_cast<ptrdiff_t>(L));
  // C spans the 0xF0 byte, `inner` and the enciphered report: 1 + L + 32 = L + 33 bytes from
  // offset 2.
  const uint32_t c = XorSum(raw.data() + 2, L + 33);
  // A zero spoil leaves a word correct; any other value lets a run reach the refused path.
  PutLe32(&plain[32], a ^ fields.spoil[0]);
  PutLe32(&plain[36], b ^ fields.spoil[1]);
  PutLe32(&plain[40], c ^ fields.spoil[2]);
  PutLe32(&plain[44], magic ^ fields.spoil[3]);
  const Bytes tail = test::TwofishEncryptEcb(key, Bytes(plain.begin() + 32, plain.end()));
  std::copy(tail.begin(), tail.end(), raw.begin() + 3 + static_cast<ptrdiff_t>(L) + 32);
  return raw;
}

}  // namespace korvex::fuzz
