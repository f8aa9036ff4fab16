// The game client's side of the packet envelope: Blowfish with the daemon's
// little-endian half order, built on libcrypto's own Blowfish so that the
// daemon's implementation is checked against one nobody here wrote.
#pragma once

#include <cstdint>
#include <memory>

#include "base/bytes.h"

namespace korvex::client {

class ClientCipher {
 public:
  explicit ClientCipher(const Bytes& key);
  ~ClientCipher();
  ClientCipher(ClientCipher&&) noexcept;
  ClientCipher& operator=(ClientCipher&&) noexcept;

  // Whole 8-byte blocks only; a partial block throws std::invalid_argument.
  Bytes Encrypt(const Bytes& plain) const;
  Bytes Decrypt(const Bytes& cipher) const;

 private:
  struct Schedule;
  std::unique_ptr<Schedule> schedule_;
};

// A client packet as a game client sends it: zero padding to a multiple of 8
// (at least `minBody` bytes), then the XorSum checksum word and a zero word,
// enciphered and framed with the 2-byte length.
Bytes SealClientFrame(const Bytes& body, const ClientCipher& cipher, size_t minBody = 0);

// A daemon frame opened: the payload deciphered, its checksum and zero tail
// verified and cut off. Throws std::runtime_error on a bad length or checksum,
// so a fault in the daemon's seal shows up as an error, not as odd fields.
Bytes OpenDaemonFrame(const Bytes& frame, const ClientCipher& cipher);

}  // namespace korvex::client
