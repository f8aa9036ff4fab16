// Password forms. The legacy scramble is the one the original account tools
// wrote; its constants bind every existing database, so they stay as they are.
#include "crypto/password.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "crypto/digest.h"

namespace korvex {
namespace {

constexpr size_t kLegacyLength = 16;

// Key words are read and written little-endian, so the scramble gives the same bytes on any host.
uint32_t LoadLe(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreLe(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

PasswordScheme SelectPasswordScheme(const TSettings& s) {
  if (s.Md5Simple) return PasswordScheme::Md5;
  if (s.Sha1) return PasswordScheme::Sha1;
  return PasswordScheme::Legacy;
}

Bytes LegacyScramble(const Bytes& password) {
  // More than 16 bytes returns empty at once. A shorter password is zero-padded to 16 bytes in
  // key.
  if (password.size() > kLegacyLength) return {};
  std::array<uint8_t, kLegacyLength> key{};
  std::copy(password.begin(), password.end(), key.begin());
  // dst keeps the padded password, while key is changed in place below.
  std::array<uint8_t, kLegacyLength> dst = key;

  struct Lcg {
    uint32_t mul, add;
  };
  static constexpr Lcg kSteps[4] = {
      {213119u, 2529077u}, {213247u, 2529089u}, {213203u, 2529589u}, {213821u, 2529997u}};
  // Each 4-byte word of key goes through its own multiply-and-add, wrapping mod 2^32.
  for (size_t w = 0; w < 4; ++w) {
    StoreLe(&key[w * 4], LoadLe(&key[w * 4]) * kSteps[w].mul + kSteps[w].add);
  }

  dst[0] ^= key[0];
  // Each byte chains through the one before it: dst[i] = password[i] ^ dst[i-1] ^ key[i]. A change
  // in one byte therefore carries into every later byte.
  for (size_t i = 1; i < kLegacyLength; ++i) dst[i] ^= dst[i - 1] ^ key[i];
  for (uint8_t& b : dst) {
    // Zero bytes become 0x66, which is why the result never holds a zero byte.
    if (b == 0) b = 0x66;
  }
  return Bytes(dst.begin(), dst.end());
}

Bytes EncryptPassword(const Bytes& password, PasswordScheme scheme) {
  // Legacy breaks out of the switch, so any value not matched by a case also ends in
  // LegacyScramble.
  switch (scheme) {
    case PasswordScheme::Md5:
      return Md5(password);
    case PasswordScheme::Sha1:
      return Sha1(password);
    case PasswordScheme::Legacy:
      break;
  }
  return LegacyScramble(password);
}

std::string Md5Password(const Bytes& password, std::string_view salt) {
  // t is 64 lower-case hex characters: 32 from the password's digest, then 32 from the salt's.
  std::string t = Md5Hex(password) + Md5Hex(ToBytes(salt));
  Bytes mixed(t.begin(), t.end());
  if (!salt.empty()) {
    // The salt repeats across the 64 characters. With the salt "abc", positions 0, 3, 6, ... are
    // XORed with 'a'. The empty-salt test also keeps the modulo from dividing by zero.
    for (size_t j = 0; j < mixed.size(); ++j) mixed[j] ^= static_cast<uint8_t>(salt[j % salt.size()]);
  }
  return Md5Hex(mixed);
}

}  // namespace korvex
