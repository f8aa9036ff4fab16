// The process-wide keys of the client and world-server protocols, made once at
// start-up and read-only afterwards: the client Blowfish key and schedule, the
// two RSA pairs with the scrambled login modulus, and the guard cipher.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "crypto/blowfish.h"
#include "crypto/rsa_key.h"
#include "crypto/twofish.h"

namespace korvex {

inline constexpr int kLoginKeyBits = 1024;
inline constexpr int kLinkKeyBits = 512;

struct SessionKeys {
  Bytes clientKey;  // 16 bytes unless [adv] C4
  TBlowfishContext clientCipher{};
  RsaKey loginKey;         // 1024 bits, clients
  Bytes scrambledModulus;  // ScrambleModulus of loginKey's modulus
  RsaKey linkKey;          // 512 bits, emulator-dialect world servers
  TTwofishContext guardCipher;
};

// Keys the client cipher. Throws std::invalid_argument for an empty key.
void KeyClientCipher(SessionKeys& keys, const Bytes& key);

// Makes both RSA pairs and the scrambled modulus; false (keys untouched) when
// either generation fails.
bool GenerateSessionRsaKeys(SessionKeys& keys);

}  // namespace korvex
