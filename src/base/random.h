// Randomness as the daemon draws it. Session ids, XOR keys and play keys must be
// unpredictable, so production uses the OpenSSL CSPRNG; tests seed a generator.
#pragma once

#include <cstddef>
#include <cstdint>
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

// RAND_bytes; throws std::runtime_error if the generator fails.
class CsprngRandom final : public RandomSource {
 public:
  void Fill(uint8_t* out, size_t size) override;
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
