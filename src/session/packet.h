// Packet fields: writers that append or overwrite, and a read cursor that
// throws on a short packet. All numbers little-endian. Strings go out as
// single-byte text with a zero byte (client and native links) and come in as
// UTF-16LE (converted to the Cyrillic single-byte code page).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace korvex {

// Appends the value; with a position, overwrites the field there when the
// whole field lies inside the packet, and otherwise leaves it unchanged.
void WriteC(Bytes& packet, uint32_t value, std::optional<size_t> position = std::nullopt);
void WriteH(Bytes& packet, uint32_t value, std::optional<size_t> position = std::nullopt);
void WriteD(Bytes& packet, uint32_t value, std::optional<size_t> position = std::nullopt);
// The text bytes as they are, then one zero byte.
void WriteS(Bytes& packet, std::string_view text);

// Raised by a short read; carries "Error in ReadC!" and the like. Handlers
// catch it at their top and report their own name.
class PacketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PacketReader {
 public:
  explicit PacketReader(const Bytes& packet, ptrdiff_t position = 0) : packet_(packet), position_(position) {}

  uint8_t ReadC();
  uint16_t ReadH();
  int32_t ReadD();
  // UTF-16LE up to a code unit whose low byte is 0; the cursor moves past it.
  // Fails with the cursor at the end of the packet when no terminator fits.
  std::string ReadS();
  // The next D, or -1 with the cursor unchanged when fewer than 4 bytes are left.
  int32_t TryReadD();

  ptrdiff_t Position() const { return position_; }
  void Seek(ptrdiff_t position) { position_ = position; }
  size_t Remaining() const;

 private:
  size_t Start() const { return position_ < 0 ? 0 : static_cast<size_t>(position_); }

  const Bytes& packet_;
  ptrdiff_t position_;
};

// UTF-16LE to single-byte text: U+0410..U+044F become 0xC0..0xFF, U+0401 0xA8,
// U+0451 0xB8; any other unit keeps its low byte. Stops at a unit whose low
// byte is 0; an odd-length input gives empty text.
std::string WideToNarrow(const uint8_t* data, size_t size);
inline std::string WideToNarrow(const Bytes& wide) { return WideToNarrow(wide.data(), wide.size()); }

// Single-byte text to UTF-16LE with a terminating zero unit.
Bytes NarrowToWide(std::string_view text);

}  // namespace korvex
