// Random sources.
#include "base/random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace korvex {

uint32_t RandomSource::NextU32() {
  uint8_t b[4];
  Fill(b, sizeof b);
  // Little-endian assembly, so the same bytes give the same value on any host.
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

uint32_t RandomSource::Below(uint32_t bound) {
  if (bound == 0) return 0;
  // Rejection sampling keeps the result unbiased.
  const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  for (;;) {
    const uint32_t v = NextU32();
    if (v < limit) return v % bound;
  }
}

namespace {

void DrawCsprng(uint8_t* out, size_t size) {
  // RAND_bytes takes an int length, so a size above INT_MAX is refused with the same exception.
  if (size > static_cast<size_t>(INT_MAX) || RAND_bytes(out, static_cast<int>(size)) != 1) {
    throw std::runtime_error("RAND_bytes failed");
  }
}

}  // namespace

CsprngRandom::~CsprngRandom() { OPENSSL_cleanse(pool_.data(), pool_.size()); }

void CsprngRandom::Fill(uint8_t* out, size_t size) {
  // Draws over 128 bytes go straight to the generator and do not touch the pool.
  if (size > kPoolSize / 4) {
    DrawCsprng(out, size);  // large draws gain nothing from the pool
    return;
  }
  std::lock_guard lock(mutex_);
  while (size > 0) {
    // used_ starts at kPoolSize, so the first Fill refills the pool before taking from it.
    if (used_ == kPoolSize) {
      DrawCsprng(pool_.data(), kPoolSize);
      used_ = 0;
    }
    const size_t take = std::min(size, kPoolSize - used_);
    std::memcpy(out, pool_.data() + used_, take);
    OPENSSL_cleanse(pool_.data() + used_, take);
    used_ += take;
    out += take;
    size -= take;
  }
}

void SeededRandom::Fill(uint8_t* out, size_t size) {
  // One engine output per byte, keeping its low 8 bits; the same seed gives the same bytes.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(engine_());
}

}  // namespace korvex
