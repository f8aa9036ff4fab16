// Start-up keying of the session keys.
#include "session/session_keys.h"

#include "session/init_packet.h"

namespace korvex {

// clientKey is stored only after BlowfishInit returns, so a throw leaves it as it was.
void KeyClientCipher(SessionKeys& keys, const Bytes& key) {
  BlowfishInit(key, keys.clientCipher);
  keys.clientKey = key;
}

// Every check runs before the first assignment, and that is what keeps keys untouched on failure.
// ScrambleModulus gives empty when the login modulus is not 128 bytes.
bool GenerateSessionRsaKeys(SessionKeys& keys) {
  std::optional<RsaKey> login = GenerateRsaKey(kLoginKeyBits);
  std::optional<RsaKey> link = GenerateRsaKey(kLinkKeyBits);
  if (!login || !link) return false;
  Bytes scrambled = ScrambleModulus(login->Modulus());
  if (scrambled.empty()) return false;
  keys.loginKey = std::move(*login);
  keys.linkKey = std::move(*link);
  keys.scrambledModulus = std::move(scrambled);
  return true;
}

}  // namespace korvex
