// The bound on the login rate when the daemon stores passwords as argon2id:
// how many hashes of its cost one core computes, through the daemon's own code.
#pragma once

#include "crypto/argon2id.h"

namespace korvex::load {

// Verifications per second over about `seconds` on the calling thread (a
// login against an argon2id account is one); 0 when no hash could be made.
double Argon2idHashesPerSecond(const Argon2Cost& cost, double seconds);

}  // namespace korvex::load
