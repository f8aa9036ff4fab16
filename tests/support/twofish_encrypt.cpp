// libgcrypt's Twofish in ECB, behind a two-function interface for the tests.
#include "support/twofish_encrypt.h"

#include <gcrypt.h>

#include <stdexcept>
#include <string>

namespace korvex::test {
namespace {

void EnsureGcryptReady() {
  // The static is set once; if the lambda throws, the next call tries again.
  static const bool ready = [] {
    // gcry_check_version must come before any other libgcrypt call; a null result means the
    // library cannot be used.
    if (gcry_check_version(nullptr) == nullptr) throw std::runtime_error("libgcrypt unusable");
    // Without secure memory no locked pool is needed; initialisation is then marked finished, as
    // libgcrypt requires before use.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

Bytes Run(const Bytes& key, const Bytes& input, bool encrypt) {
  EnsureGcryptReady();
  // Accepted key sizes are 1..16 and 25..32 bytes.
  if (key.empty() || key.size() > 32 || (key.size() > 16 && key.size() <= 24)) {
    throw std::invalid_argument("no libgcrypt Twofish for a key of " + std::to_string(key.size()) + " bytes");
  }
  if (input.size() % 16 != 0) throw std::invalid_argument("Twofish input must be whole blocks");
  Bytes padded = key;
  // E.g. a 10-byte key gets six zero bytes and a 28-byte key four.
  padded.resize(key.size() <= 16 ? 16 : 32, 0);
  // A 16-byte key uses 128-bit Twofish, a 32-byte key GCRY_CIPHER_TWOFISH, the 256-bit variant.
  const int algorithm = padded.size() == 16 ? GCRY_CIPHER_TWOFISH128 : GCRY_CIPHER_TWOFISH;

  gcry_cipher_hd_t handle = nullptr;
  if (gcry_cipher_open(&handle, algorithm, GCRY_CIPHER_MODE_ECB, 0) != 0) {
    throw std::runtime_error("gcry_cipher_open failed");
  }
  Bytes out(input.size());
  gcry_error_t error = gcry_cipher_setkey(handle, padded.data(), padded.size());
  // Empty input skips the cipher call and returns an empty result.
  if (error == 0 && !input.empty()) {
    error = encrypt ? gcry_cipher_encrypt(handle, out.data(), out.size(), input.data(), input.size())
                    : gcry_cipher_decrypt(handle, out.data(), out.size(), input.data(), input.size());
  }
  // The handle is closed before any throw, so no path leaks it.
  gcry_cipher_close(handle);
  if (error != 0) throw std::runtime_error(std::string("libgcrypt Twofish: ") + gcry_strerror(error));
  return out;
}

}  // namespace

Bytes TwofishEncryptEcb(const Bytes& key, const Bytes& plaintext) { return Run(key, plaintext, true); }

Bytes TwofishDecryptEcbReference(const Bytes& key, const Bytes& ciphertext) { return Run(key, ciphertext, false); }

}  // namespace korvex::test
