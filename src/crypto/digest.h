// MD5 and SHA-1 message digests over byte strings (OpenSSL EVP underneath).
// Pure functions; safe from any thread.
#pragma once

#include <string>

#include "base/bytes.h"

namespace korvex {

// 16-byte raw digest. Throws std::runtime_error if libcrypto fails.
Bytes Md5(const Bytes& data);
// 20-byte raw digest, standard byte order. Throws std::runtime_error if libcrypto fails.
Bytes Sha1(const Bytes& data);
// MD5 as 32 lower-case hex digits.
std::string Md5Hex(const Bytes& data);

}  // namespace korvex
