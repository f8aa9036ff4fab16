// RSA-1024 private-operation rate with the daemon's login key code.
#include "rsa_bound.h"

#include <ctime>

#include "base/random.h"
#include "crypto/rsa_key.h"

namespace korvex::load {
namespace {

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

double RsaPrivateOpsPerSecond(double seconds) {
  const std::optional<RsaKey> key = GenerateRsaKey(1024);
  if (!key) return 0;
  // A block like a client's: random, and below the modulus by its leading zero.
  Bytes block(static_cast<size_t>(key->Bits() / 8));
  CsprngRandom random;
  random.Fill(block.data(), block.size());
  block[0] = 0;
  // Counted in this thread's CPU time, as the daemon's cost per login is:
  // other work on a busy machine then slows neither side of the ratio.
  const double start = ThreadCpuSeconds();
  uint64_t done = 0;
  while (ThreadCpuSeconds() - start < seconds) {
    for (int i = 0; i < 16; ++i) {
      if (!key->RawPrivate(block)) return 0;
      ++done;
    }
  }
  return static_cast<double>(done) / (ThreadCpuSeconds() - start);
}

}  // namespace korvex::load
