// The RSA-protected credentials of the login request and the LRKey block that
// may wrap them (hardware key, credential block, Adler-32 word).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "crypto/rsa_key.h"

namespace korvex {

struct TClient;
struct TSettings;

inline constexpr size_t kCredentialBlockSize = 128;
inline constexpr size_t kLRKeyBlockSize = 164;
inline constexpr size_t kLRKeyScrambledSize = 160;
inline constexpr size_t kHardwareKeySize = 32;

struct LoginCredentials {
  // False when the block could not be deciphered (wrong length, or not below
  // the modulus): the name and password are then empty and the login must end
  // as a failed verification, never reach the account check as a success.
  bool Decrypted = false;
  std::string Account;        // up to 14 bytes, as sent (not yet trimmed)
  std::string Password;       // up to 16 bytes, as sent
  bool TraderMarker = false;  // last 4 bytes FF FF FF FF (never with C4)
};

// Raw private-key operation on the 128-byte block, then the fields at the end
// (4 bytes later and without marker when `c4`). Safe on any thread: nothing
// is logged here; the caller logs kCredentialsUnreadable at level 0 when the
// block could not be deciphered.
LoginCredentials DecryptCredentials(const Bytes& block, const RsaKey& loginKey, bool c4);
inline constexpr const char* kCredentialsUnreadable = "FGIntMontgomeryModExp";

// The account name as the account check reads it: trimmed, lower-cased and
// sanitised; and the password: trimmed. Safe on any thread.
std::string CheckedAccountName(const std::string& sent);
std::string CheckedPassword(const std::string& sent);

// The credentials into the session as the account check reads them, and the
// trader marker honoured only when no guard report came first.
void TakeCredentials(TClient& client, const LoginCredentials& credentials);

// Unscrambles the first length-4 bytes with the running key agreed with the
// guard module and checks their Adler-32 against the little-endian last word.
// Empty when shorter than 164 bytes or when the word does not match.
Bytes DecodeLRKeyBlock(const uint8_t* block, size_t size, const TSettings& settings);
inline Bytes DecodeLRKeyBlock(const Bytes& block, const TSettings& settings) {
  return DecodeLRKeyBlock(block.data(), block.size(), settings);
}

// The running-key XOR over `size` bytes (its own inverse). Start key is
// (size + LRKeyInit) mod 256; after an even offset it grows by LRKeyStepEven,
// after an odd one by LRKeyStepOdd.
void ScrambleLRKeyBytes(uint8_t* data, size_t size, const TSettings& settings);

// Adler-32 (RFC 1950) through zlib.
uint32_t Adler32(const uint8_t* data, size_t size);

}  // namespace korvex
