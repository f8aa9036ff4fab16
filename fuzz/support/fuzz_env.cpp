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

// Freed memory waits in ASan's quarantine before it is handed out again, so
// that a use after free meets poisoned memory. With the default 256 MiB every
// allocation of a run lands on memory untouched for long (page faults and
// cache misses were the larger part of a settings run); a run frees far less
// than 16 MiB, so a use after free within it is still caught. ASAN_OPTIONS
// given at start overrides this.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
