// The password forms stored in the account table: the legacy scramble, raw MD5,
// raw SHA-1 (column `password`) and the salted MD5 form (column `md5password`).
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/settings.h"

namespace korvex {

enum class PasswordScheme { Legacy, Md5, Sha1 };

// md5simple wins over sha1 when both are set.
PasswordScheme SelectPasswordScheme(const TSettings& s);

// The form of column `password` for a password of 0..16 bytes. A longer
// password has no legacy form: the result is empty, which matches no stored
// 16-byte scramble.
Bytes EncryptPassword(const Bytes& password, PasswordScheme scheme);

// The 16-byte legacy scramble (no zero byte in it); empty for more than 16 bytes.
Bytes LegacyScramble(const Bytes& password);

// Md5Hex(Md5Hex(password) + Md5Hex(salt), each character XORed with the salt
// repeated). An empty salt leaves the 64 characters as they are.
std::string Md5Password(const Bytes& password, std::string_view salt);

}  // namespace korvex
