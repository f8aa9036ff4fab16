// The game client's side of the session cryptography, for tests that play a
// client: undoing the Init packet and building credential and LRKey blocks.
#pragma once

#include <string_view>

#include "shell/bytes.h"

namespace korvex {
struct TSettings;
}

namespace korvex::test {

// The inverse of ScrambleModulus.
Bytes UnscrambleModulus(Bytes scrambled);

// Undoes the Init XOR pass of a deciphered 184-byte payload; the final key is
// read from its zero tail.
Bytes UndoInitXor(Bytes payload);

// 128 plain bytes with the account and password fields (zero-ended where they
// fit) and, unless `c4`, the trader marker when asked for.
Bytes CredentialBlock(std::string_view account, std::string_view password, bool traderMarker = false,
                      bool c4 = false);

// Raw RSA with the public exponent 65537 under the given big-endian modulus.
Bytes EncryptForModulus(const Bytes& modulus, const Bytes& plain);

// A 164-byte LRKey block as the guard module sends it.
Bytes EncodeLRKeyBlock(const Bytes& hardwareKey32, const Bytes& credentialBlock, const TSettings& settings);

}  // namespace korvex::test
