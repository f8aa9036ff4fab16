// Twofish encryption for tests that must build guard reports: the daemon itself
// only decrypts, so the encrypting side comes from libgcrypt.
#pragma once

#include "base/bytes.h"

namespace korvex::test {

// ECB over whole 16-byte blocks (the size must be a multiple of 16). Keys of
// 1..16 bytes are zero-padded to 16, 17..32 to 32; libgcrypt has no 192-bit
// Twofish, so 17..24-byte keys throw std::invalid_argument.
Bytes TwofishEncryptEcb(const Bytes& key, const Bytes& plaintext);
// The same through libgcrypt's decryption, as a reference for differential tests.
Bytes TwofishDecryptEcbReference(const Bytes& key, const Bytes& ciphertext);

}  // namespace korvex::test
