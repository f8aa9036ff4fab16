// The fuzz targets' shared environment.
#include "support/fuzz_env.h"

#include <cstdio>
#include <cstdlib>

#include "base/text.h"

namespace korvex::fuzz {

FuzzEnv::FuzzEnv() {
  settings.BlowfishKeyBytes = HexToBytes(settings.BlowfishKey);
  KeyClientCipher(keys, settings.BlowfishKeyBytes);
  if (!GenerateSessionRsaKeys(keys)) Fail("RSA key generation failed");
  KeyGuardCipher(keys.guardCipher, settings.GuardKey);
}

FuzzEnv& Env() {
  static FuzzEnv env;
  return env;
}

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

Bytes ClientFrame(const Bytes& body) {
  Bytes frame{static_cast<uint8_t>((body.size() + 2) & 0xFF), static_cast<uint8_t>((body.size() + 2) >> 8)};
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

}  // namespace korvex::fuzz
