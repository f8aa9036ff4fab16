// Client-side Blowfish over libcrypto's BF_encrypt/BF_decrypt, which take the
// two halves as values: the halves are read and written little-endian here.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level BF API is what we want to compare with
#include "tools/client/client_cipher.h"

#include <openssl/blowfish.h>

#include <algorithm>
#include <stdexcept>

#include "crypto/xor_sum.h"

namespace korvex::client {
namespace {

// Little-endian: bytes 01 02 03 04 load as 0x04030201, and StoreLe writes a value back the same
// way.
uint32_t LoadLe(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void StoreLe(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Holds libcrypto's key schedule so that only this file sees BF_KEY.
struct ClientCipher::Schedule {
  BF_KEY key;
};

// The empty-key test runs before BF_set_key, so BF_set_key is never called with a size of 0.
ClientCipher::ClientCipher(const Bytes& key) : schedule_(std::make_unique<Schedule>()) {
  if (key.empty()) throw std::invalid_argument("Blowfish key is empty");
  BF_set_key(&schedule_->key, static_cast<int>(key.size()), key.data());
}

// Defined here, where Schedule is a complete type, because std::unique_ptr needs the full type to
// delete it.
ClientCipher::~ClientCipher() = default;
ClientCipher::ClientCipher(ClientCipher&&) noexcept = default;
ClientCipher& ClientCipher::operator=(ClientCipher&&) noexcept = default;

Bytes ClientCipher::Encrypt(const Bytes& plain) const {
  if (plain.size() % 8 != 0) throw std::invalid_argument("Blowfish input is not whole blocks");
  Bytes out = plain;
  // Each 8-byte block is enciphered on its own, with no chaining, so equal plain blocks give equal
  // cipher blocks.
  for (size_t k = 0; k < out.size(); k += 8) {
    BF_LONG halves[2] = {LoadLe(&out[k]), LoadLe(&out[k + 4])};
    BF_encrypt(halves, &schedule_->key);
    StoreLe(&out[k], halves[0]);
    StoreLe(&out[k + 4], halves[1]);
  }
  return out;
}

Bytes ClientCipher::Decrypt(const Bytes& cipher) const {
  if (cipher.size() % 8 != 0) throw std::invalid_argument("Blowfish input is not whole blocks");
  Bytes out = cipher;
  for (size_t k = 0; k < out.size(); k += 8) {
    BF_LONG halves[2] = {LoadLe(&out[k]), LoadLe(&out[k + 4])};
    BF_decrypt(halves, &schedule_->key);
    StoreLe(&out[k], halves[0]);
    StoreLe(&out[k + 4], halves[1]);
  }
  return out;
}

// Example: a 5-byte body with minBody 0 pads to 8 and gains 8 bytes (sum at 8..11, zeros at
// 12..15). It enciphers to 16 bytes and frames as 18 bytes with length word 12 00, since the
// length counts its own two bytes.
Bytes SealClientFrame(const Bytes& body, const ClientCipher& cipher, size_t minBody) {
  Bytes payload = body;
  if (payload.size() < minBody) payload.resize(minBody, 0);
  payload.resize((payload.size() + 7) / 8 * 8, 0);
  const uint32_t sum = XorSum(payload);
  payload.resize(payload.size() + 8, 0);
  StoreLe(&payload[payload.size() - 8], sum);
  const Bytes sealed = cipher.Encrypt(payload);
  const size_t length = sealed.size() + 2;
  Bytes frame(length);
  frame[0] = static_cast<uint8_t>(length);
  frame[1] = static_cast<uint8_t>(length >> 8);
  std::copy(sealed.begin(), sealed.end(), frame.begin() + 2);
  return frame;
}

Bytes OpenDaemonFrame(const Bytes& frame, const ClientCipher& cipher) {
  // Requires the length word, at least the two blocks of a sealed empty body, and whole blocks
  // after the word. The value of the length word is not read.
  if (frame.size() < 2 + 16 || (frame.size() - 2) % 8 != 0) {
    throw std::runtime_error("daemon frame of " + std::to_string(frame.size()) + " bytes is not a sealed packet");
  }
  Bytes plain = cipher.Decrypt(Bytes(frame.begin() + 2, frame.end()));
  const size_t bodyEnd = plain.size() - 8;
  const uint32_t sum = XorSum(plain.data(), bodyEnd);
  if (LoadLe(&plain[bodyEnd]) != sum || LoadLe(&plain[bodyEnd + 4]) != 0) {
    throw std::runtime_error("daemon packet checksum does not match");
  }
  // Only the checksum block is cut, so the body's zero padding stays in the result.
  plain.resize(bodyEnd);
  return plain;
}

}  // namespace korvex::client
