// The seal every packet to an emulator-dialect world server carries.
#include "world/link.h"

#include "crypto/xor_sum.h"

namespace korvex {

Bytes SealLinkPayload(const Bytes& payload) {
  Bytes sealed = payload;
  sealed.resize(sealed.size() + 4, 0);
  sealed.resize((sealed.size() + 7) / 8 * 8, 0);
  const uint32_t sum = XorSum(sealed.data(), sealed.size() - 4);
  const size_t at = sealed.size() - 4;
  for (int i = 0; i < 4; ++i) sealed[at + static_cast<size_t>(i)] = static_cast<uint8_t>(sum >> (8 * i));
  return sealed;
}

}  // namespace korvex
