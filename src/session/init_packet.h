// The Init packet that opens every client session: session id, protocol
// revision, the scrambled login modulus and (unless [adv] C4) the client key,
// hidden by a running-sum XOR pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace korvex {

inline constexpr uint32_t kProtocolRevision = 0xC621;
inline constexpr size_t kInitPayloadSize = 184;
inline constexpr size_t kInitPayloadSizeC4 = 153;
inline constexpr size_t kInitKeyOffset = 153;
inline constexpr size_t kModulusSize = 128;

// The client's view of the modulus. Anything but 128 bytes gives empty.
Bytes ScrambleModulus(Bytes modulus);

// The XOR pass over the words at 4, 8, ... with a running sum started from
// `key`; returns the final key, which the zero tail of the payload carries.
uint32_t ApplyInitXor(Bytes& payload, uint32_t key);

// 184 bytes (153 with C4, which has no key field). Without C4 the client key
// must be 16 bytes, else std::invalid_argument.
Bytes BuildInitPayload(uint32_t sessionId, const Bytes& scrambledModulus, const Bytes& clientKey, bool c4);

}  // namespace korvex
