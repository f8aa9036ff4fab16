// MD5 and SHA-1 through the one-shot EVP digest call.
#include "crypto/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "base/text.h"

namespace korvex {
namespace {

Bytes Digest(const EVP_MD* md, const Bytes& data, const char* name) {
  // Sized for the largest digest libcrypto produces, then shrunk to the size EVP_Digest reports:
  // 16 for MD5, 20 for SHA-1.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  // A null algorithm and a failed call throw the same exception, named by `name`.
  if (md == nullptr || EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) != 1) {
    throw std::runtime_error(std::string(name) + " digest failed");
  }
  out.resize(size);
  return out;
}

}  // namespace

Bytes Md5(const Bytes& data) { return Digest(EVP_md5(), data, "MD5"); }

Bytes Sha1(const Bytes& data) { return Digest(EVP_sha1(), data, "SHA-1"); }

std::string Md5Hex(const Bytes& data) { return BytesToHex(Md5(data)); }

}  // namespace korvex
