// Credential decoding. The field offsets are where game clients put them.
#include "login/credentials.h"

#include <zlib.h>

#include <algorithm>

#include "base/settings.h"
#include "base/text.h"
#include "session/session.h"
#include "session/packet.h"

namespace korvex {
namespace {

constexpr size_t kAccountOffset = 94;
constexpr size_t kAccountSize = 14;
constexpr size_t kPasswordOffset = 108;
constexpr size_t kPasswordSize = 16;
constexpr size_t kMarkerOffset = 124;
constexpr size_t kC4Shift = 4;

// Blanks and control characters off both ends, as the login request trims.
std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  return text.substr(begin, end - begin);
}

// The field runs up to width bytes from offset and stops at the first zero; with no zero, it takes
// all width bytes.
std::string ZeroEndedField(const Bytes& block, size_t offset, size_t width) {
  const auto begin = block.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto end = std::find(begin, begin + static_cast<std::ptrdiff_t>(width), 0);
  return std::string(begin, end);
}

}  // namespace

// If the raw private operation fails or yields the wrong size, a default result comes back with
// Decrypted never set.
LoginCredentials DecryptCredentials(const Bytes& block, const RsaKey& loginKey, bool c4) {
  LoginCredentials result;
  const std::optional<Bytes> plain = loginKey.RawPrivate(block);
  if (!plain || plain->size() != kCredentialBlockSize) return result;
  // With C4 on, each field moves 4 bytes: the account spans 98 to 111 and the password 112 to 127.
  const size_t shift = c4 ? kC4Shift : 0;
  result.Decrypted = true;
  result.Account = ZeroEndedField(*plain, kAccountOffset + shift, kAccountSize);
  result.Password = ZeroEndedField(*plain, kPasswordOffset + shift, kPasswordSize);
  // The marker is checked with C4 off only. Under C4, bytes 124 to 127 fall inside the shifted
  // password.
  result.TraderMarker = !c4 && std::all_of(plain->begin() + kMarkerOffset, plain->begin() + kMarkerOffset + 4,
                                           [](uint8_t b) { return b == 0xFF; });
  return result;
}

std::string CheckedAccountName(const std::string& sent) { return SanitizeText(ToLower(Trim(sent))); }

std::string CheckedPassword(const std::string& sent) { return Trim(sent); }

void TakeCredentials(TClient& client, const LoginCredentials& credentials) {
  if (!client.Guard.Present && credentials.TraderMarker) client.Trader = true;
  client.Account = CheckedAccountName(credentials.Account);
  client.Password = CheckedPassword(credentials.Password);
}

uint32_t Adler32(const uint8_t* data, size_t size) {
  // zlib's initial Adler-32 value is used as the seed.
  uLong sum = adler32(0L, Z_NULL, 0);
  return static_cast<uint32_t>(adler32_z(sum, data, size));
}

// Each byte is XORed with a running key. The key starts at (size + LRKeyInit) mod 256 and after
// byte i grows by the even step for even i, the odd step otherwise. For example, with size 10 and
// LRKeyInit 3, byte 0 is XORed with 13. Applying the function twice restores the data.
void ScrambleLRKeyBytes(uint8_t* data, size_t size, const TSettings& settings) {
  auto key = static_cast<uint8_t>(size + static_cast<size_t>(settings.LRKeyInit));
  for (size_t i = 0; i < size; ++i) {
    data[i] ^= key;
    key = static_cast<uint8_t>(key + (i % 2 == 0 ? settings.LRKeyStepEven : settings.LRKeyStepOdd));
  }
}

// The last 4 bytes are a little-endian Adler-32 of the descrambled bytes before them; they are
// left unscrambled. A mismatch gives an empty result. The returned bytes keep the checksum, and
// input longer than kLRKeyBlockSize is accepted.
Bytes DecodeLRKeyBlock(const uint8_t* block, size_t size, const TSettings& settings) {
  if (block == nullptr || size < kLRKeyBlockSize) return {};
  const size_t n = size - 4;
  Bytes decoded(block, block + size);
  ScrambleLRKeyBytes(decoded.data(), n, settings);
  const uint32_t stored = static_cast<uint32_t>(decoded[n]) | static_cast<uint32_t>(decoded[n + 1]) << 8 |
                          static_cast<uint32_t>(decoded[n + 2]) << 16 | static_cast<uint32_t>(decoded[n + 3]) << 24;
  if (Adler32(decoded.data(), n) != stored) return {};
  return decoded;
}

}  // namespace korvex
