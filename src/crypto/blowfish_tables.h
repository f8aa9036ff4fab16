// The standard initial values of Blowfish's key schedule (digits of pi).
#pragma once

#include <array>
#include <cstdint>

namespace korvex {

extern const std::array<uint32_t, 18> kBlowfishInitialP;
extern const std::array<std::array<uint32_t, 256>, 4> kBlowfishInitialS;

}  // namespace korvex
