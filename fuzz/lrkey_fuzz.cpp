// The LRKey block of the login request: arbitrary blocks must decode to
// nothing or to a block whose check word holds, and every block sealed the
// way the guard module seals it must decode back to its plaintext.
#include <algorithm>

#include "login/credentials.h"
#include "support/fuzz_env.h"

using namespace korvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvex::fuzz::RunScope run;
  // Bytes 0-2: the running key's start and steps; byte 3: seal the rest first.
  if (size < 4) return 0;
  TSettings settings;
  settings.LRKeyInit = data[0];
  settings.LRKeyStepEven = data[1];
  settings.LRKeyStepOdd = data[2];
  const bool seal = data[3] % 2 == 1;
  Bytes block(data + 4, data + size);

  if (!seal) {
    const Bytes decoded = DecodeLRKeyBlock(block, settings);
    if (decoded.empty()) return 0;
    if (decoded.size() != block.size() || block.size() < kLRKeyBlockSize) fuzz::Fail("decoded block has a wrong size");
    const size_t n = decoded.size() - 4;
    Bytes again(decoded.begin(), decoded.end());
    ScrambleLRKeyBytes(again.data(), n, settings);
    if (!std::equal(again.begin(), again.begin() + static_cast<ptrdiff_t>(n), block.begin())) {
      fuzz::Fail("scrambling the decoded bytes does not give the block back");
    }
    return 0;
  }

  // Seal the input as the plaintext: scramble it, append the Adler-32 of the plaintext.
  const Bytes plain = block;
  const uint32_t sum = Adler32(plain.data(), plain.size());
  ScrambleLRKeyBytes(block.data(), block.size(), settings);
  for (int i = 0; i < 4; ++i) block.push_back(static_cast<uint8_t>(sum >> (8 * i)));
  const Bytes decoded = DecodeLRKeyBlock(block, settings);
  if (block.size() < kLRKeyBlockSize) {
    if (!decoded.empty()) fuzz::Fail("a short block decoded");
    return 0;
  }
  if (decoded.size() != block.size() || !std::equal(plain.begin(), plain.end(), decoded.begin())) {
    fuzz::Fail("a sealed block does not decode to its plaintext");
  }
  return 0;
}
