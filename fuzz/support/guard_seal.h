// Seals guard packets the way the client-side module does, so that fuzz
// input can reach the verified path as well as the refused one.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"

namespace korvex::fuzz {

struct GuardReportFields {
  std::array<uint32_t, 2> integrity{};
  uint64_t hardwareKey = 0;
  uint8_t windows = 0;
  std::array<uint8_t, 15> cheats{};
  std::array<uint32_t, 4> spoil{};  // XORed into check words A..D (0 = correct)
};

// A 255-byte guard packet around `inner` (at most 204 bytes), filler bytes
// after the report taken from `filler`.
Bytes SealGuardPacket(const Bytes& inner, const GuardReportFields& fields, std::string_view guardKey, uint32_t magic,
                      uint8_t filler);

}  // namespace korvex::fuzz
