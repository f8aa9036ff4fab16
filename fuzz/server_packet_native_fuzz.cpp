// A native-dialect world server's packets over its bound registry entry: play
// answers for a waiting client, player reports, user counts, account blocks
// and player lists, then the disconnect that must free everything it held.
#include "support/fuzz_env.h"
#include "support/world_harness.h"

using namespace korvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvex::fuzz::RunScope run;
  // A sequence of frame bodies, each after its 2-byte little-endian length.
  static fuzz::WorldConnection world(false);
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
    at += 2;
    world.DeliverBody(Bytes(data + at, data + at + length));
    at += length;
  }
  world.Disconnect();
  world.Reset();
  return 0;
}
