// Randomness as the daemon draws it. Session ids, XOR keys and play keys must be
// unpredictable, so production uses the OpenSSL CSPRNG; tests seed a generator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>

namespace korvex {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void Fill(uint8_t* out, size_t size) = 0;

  uint32_t NextU32();
  // Uniform in [0, bound); bound 0 gives 0.
  uint32_t Below(uint32_t bound);
};

// The OpenSSL CSPRNG, drawn a pool at a time: each RAND_bytes call asks the
// kernel for the process id (its fork check), and a login draws a dozen small
// values. Bytes leave the pool once and are wiped there; what is left is wiped
// when the source goes. Safe from any thread. Not for a forked child that
// would draw from the parent's pool (the daemon's children exec at once).
// Throws std::runtime_error if the generator fails.
class CsprngRandom final : public RandomSource {
 public:
  CsprngRandom() = default;
  ~CsprngRandom() override;
  CsprngRandom(const CsprngRandom&) = delete;
  CsprngRandom& operator=(const CsprngRandom&) = delete;
  void Fill(uint8_t* out, size_t size) override;

 private:
  static constexpr size_t kPoolSize = 512;
  std::mutex mutex_;
  std::array<uint8_t, kPoolSize> pool_{};
  size_t used_ = kPoolSize;  // bytes of pool_ already handed out
};

// Deterministic, for tests and benchmarks.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(uint64_t seed) : engine_(seed) {}
  void Fill(uint8_t* out, size_t size) override;

 private:
  std::mt19937_64 engine_;
};

}  // namespace korvex
