// The argon2id password form: a PHC string ($argon2id$v=19$m=...,t=...,p=...$salt$hash)
// with a random salt of its own, made and checked by libsodium. The stored
// string is input like any other: it is read here before the library sees it,
// and one this daemon will not verify is refused with a reason, never run.
// Pure functions; safe from any thread. Each Hash or Verify holds its memory
// cost for as long as it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace korvex {

// The cost of a hash made here. libsodium computes one lane, so p is always 1.
struct Argon2Cost {
  uint32_t memoryKiB = 19456;
  uint32_t passes = 2;
  friend bool operator==(const Argon2Cost&, const Argon2Cost&) = default;
};

// What a stored string asks for.
struct Argon2Params {
  uint32_t memoryKiB = 0;
  uint32_t passes = 0;
  uint32_t lanes = 0;
};

// The parameters of a stored string, or why it is not one this daemon verifies:
// not a PHC string, another algorithm, a version other than 19, or a cost
// beyond the bounds of the settings. `problem` names no part of the hash.
struct ParsedArgon2 {
  std::optional<Argon2Params> params;
  std::string problem;
};
ParsedArgon2 ParseArgon2id(std::string_view phc);

// Whether a stored hash was made with less memory or fewer passes than `cost`.
bool BelowCost(const Argon2Params& params, const Argon2Cost& cost);

// The work of one hash in KiB x passes: what its time grows with. Lanes share
// the memory, and libsodium computes them one after the other, so they add nothing.
inline uint64_t Argon2Work(uint64_t memoryKiB, uint64_t passes) { return memoryKiB * passes; }
inline uint64_t Argon2Work(const Argon2Params& params) { return Argon2Work(params.memoryKiB, params.passes); }
inline uint64_t Argon2Work(const Argon2Cost& cost) { return Argon2Work(cost.memoryKiB, cost.passes); }

// Whether `cost` reaches the published minimum of the OWASP Password Storage
// Cheat Sheet: 46 MiB with 1 pass, 19 MiB with 2, 12 MiB with 3, 9 MiB with 4,
// 7 MiB with 5 or more.
bool MeetsPublishedMinimum(const Argon2Cost& cost);

// A new PHC string for `password`; nothing when the library failed (the
// memory could not be had).
std::optional<std::string> HashArgon2id(const Bytes& password, const Argon2Cost& cost);

struct Argon2Verdict {
  enum Outcome { Match, Mismatch, Unusable } outcome = Unusable;
  bool ran = false;     // the hash was computed (true for Match and Mismatch)
  std::string problem;  // for Unusable: why
};
Argon2Verdict VerifyArgon2id(std::string_view phc, const Bytes& password);

// A well-formed string at `cost` that no password matches: verifying against
// it costs what a real account's check costs, so an unknown account takes the
// time a wrong password takes.
std::string DummyArgon2id(const Argon2Cost& cost);

}  // namespace korvex
