// An RSA key pair owned by the process: the 1024-bit client login key and the
// 512-bit world-link key are made at every start and never leave memory.
// Read-only after generation; not copyable, movable.
#pragma once

#include <optional>

#include "base/bytes.h"

struct evp_pkey_st;

namespace korvex {

class RsaKey {
 public:
  RsaKey() = default;
  ~RsaKey();
  RsaKey(RsaKey&& other) noexcept;
  RsaKey& operator=(RsaKey&& other) noexcept;
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;

  // A public-only key from a big-endian modulus and exponent 65537 (what a
  // peer that received the modulus can do). Empty on failure.
  static RsaKey FromPublicModulus(const Bytes& modulus);

  bool Valid() const { return key_ != nullptr; }
  int Bits() const { return bits_; }
  // Big-endian, exactly Bits() / 8 bytes.
  const Bytes& Modulus() const { return modulus_; }

  // Raw RSA without padding on exactly Bits() / 8 bytes. A block that is not
  // below the modulus (or of another length) gives nullopt, never a result.
  std::optional<Bytes> RawPrivate(const Bytes& block) const;
  std::optional<Bytes> RawPublic(const Bytes& block) const;

 private:
  friend std::optional<RsaKey> GenerateRsaKey(int bits);
  RsaKey(evp_pkey_st* key, int bits, Bytes modulus);

  evp_pkey_st* key_ = nullptr;
  int bits_ = 0;
  Bytes modulus_;
};

// A new pair with public exponent 65537. Refused (nullopt) when bits is not a
// multiple of 8, below 64, or not accepted by libcrypto (which wants >= 512).
std::optional<RsaKey> GenerateRsaKey(int bits);

}  // namespace korvex
