// argon2id verification rate on one core.
#include "argon2_bound.h"

#include <chrono>

namespace korvex::load {

double Argon2idHashesPerSecond(const Argon2Cost& cost, double seconds) {
  const Bytes password = ToBytes("Bench7pw");
  const std::optional<std::string> stored = HashArgon2id(password, cost);
  if (!stored) return 0;
  using SteadyClock = std::chrono::steady_clock;
  const auto start = SteadyClock::now();
  const auto end = start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
  uint64_t done = 0;
  // At least a few, however slow the cost: one hash may take longer than the time given.
  while (done < 3 || SteadyClock::now() < end) {
    if (VerifyArgon2id(*stored, password).outcome != Argon2Verdict::Match) return 0;
    ++done;
  }
  return static_cast<double>(done) / std::chrono::duration<double>(SteadyClock::now() - start).count();
}

}  // namespace korvex::load
