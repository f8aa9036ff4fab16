// RSA-1024 private-operation rate with the daemon's login key code.
#include "rsa_bound.h"

#include <chrono>

#include "base/random.h"
#include "crypto/rsa_key.h"

namespace korvex::load {

double RsaPrivateOpsPerSecond(double seconds) {
  const std::optional<RsaKey> key = GenerateRsaKey(1024);
  if (!key) return 0;
  // A block like a client's: random, and below the modulus by its leading zero.
  Bytes block(static_cast<size_t>(key->Bits() / 8));
  CsprngRandom random;
  random.Fill(block.data(), block.size());
  block[0] = 0;
  using SteadyClock = std::chrono::steady_clock;
  const auto start = SteadyClock::now();
  const auto end = start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
  uint64_t done = 0;
  while (SteadyClock::now() < end) {
    for (int i = 0; i < 16; ++i) {
      if (!key->RawPrivate(block)) return 0;
      ++done;
    }
  }
  return static_cast<double>(done) / std::chrono::duration<double>(SteadyClock::now() - start).count();
}

}  // namespace korvex::load
