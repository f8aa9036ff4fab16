// An emulator-dialect world server's packets over its bound registry entry:
// the key exchange, server auth, player reports and play-key checks, then the
// disconnect that must free everything it held. The harness seals and
// enciphers payloads under the key the entry holds, so the fuzzer works on
// plaintext, and can send a new key under the link key.
#include "support/fuzz_env.h"
#include "support/world_harness.h"

using namespace korvex;

namespace {

enum class Shape : uint8_t { RawBody, Payload, CipherKey };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvex::fuzz::RunScope run;
  // A sequence of messages: a shape byte, a 2-byte little-endian length, the bytes.
  static fuzz::WorldConnection world(true);
  size_t at = 0;
  while (at + 3 <= size) {
    const auto shape = static_cast<Shape>(data[at] % 3);
    const size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
    at += 3;
    const Bytes bytes(data + at, data + at + length);
    at += length;
    switch (shape) {
      case Shape::RawBody:
        world.DeliverBody(bytes);
        break;
      case Shape::Payload:
        if (!bytes.empty()) world.DeliverPayload(bytes);
        break;
      case Shape::CipherKey:
        world.DeliverCipherKey(bytes);
        break;
    }
  }
  world.Disconnect();
  world.Reset();
  return 0;
}
