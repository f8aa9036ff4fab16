// XOR of a byte string's little-endian 32-bit words; 1..3 trailing bytes are
// ignored. Client packet checksum, world-link seal and guard check words use it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace korvex {

inline uint32_t XorSum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    sum ^= static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
           static_cast<uint32_t>(data[i + 2]) << 16 | static_cast<uint32_t>(data[i + 3]) << 24;
  }
  return sum;
}

inline uint32_t XorSum(const Bytes& data) { return XorSum(data.data(), data.size()); }

}  // namespace korvex
