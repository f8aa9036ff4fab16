// Packet writers and reader.
#include "session/packet.h"

namespace korvex {
namespace {

// The size test comes first so that packet.size() - *position cannot wrap: with 10 bytes, position
// 8 and width 4, only 2 bytes fit and nothing is written. Value bits above the width are dropped,
// and the lowest byte goes first.
void WriteLE(Bytes& packet, uint32_t value, size_t width, std::optional<size_t> position) {
  if (position) {
    if (*position > packet.size() || packet.size() - *position < width) return;
    for (size_t i = 0; i < width; ++i) packet[*position + i] = static_cast<uint8_t>(value >> (8 * i));
    return;
  }
  for (size_t i = 0; i < width; ++i) packet.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

void WriteC(Bytes& packet, uint32_t value, std::optional<size_t> position) { WriteLE(packet, value, 1, position); }
void WriteH(Bytes& packet, uint32_t value, std::optional<size_t> position) { WriteLE(packet, value, 2, position); }
void WriteD(Bytes& packet, uint32_t value, std::optional<size_t> position) { WriteLE(packet, value, 4, position); }

void WriteS(Bytes& packet, std::string_view text) {
  packet.insert(packet.end(), text.begin(), text.end());
  packet.push_back(0);
}

// A negative cursor counts as 0, and a cursor at or past the end leaves 0.
size_t PacketReader::Remaining() const {
  const size_t start = Start();
  return start >= packet_.size() ? 0 : packet_.size() - start;
}

uint8_t PacketReader::ReadC() {
  if (Remaining() < 1) throw PacketError("Error in ReadC!");
  const size_t at = Start();
  // Stores the clamped start plus one, so a negative cursor is replaced rather than advanced from.
  position_ = static_cast<ptrdiff_t>(at + 1);
  return packet_[at];
}

uint16_t PacketReader::ReadH() {
  if (Remaining() < 2) throw PacketError("Error in ReadH!");
  const size_t at = Start();
  position_ = static_cast<ptrdiff_t>(at + 2);
  return static_cast<uint16_t>(packet_[at] | packet_[at + 1] << 8);
}

int32_t PacketReader::ReadD() {
  if (Remaining() < 4) throw PacketError("Error in ReadD!");
  const size_t at = Start();
  position_ = static_cast<ptrdiff_t>(at + 4);
  const uint32_t v = static_cast<uint32_t>(packet_[at]) | static_cast<uint32_t>(packet_[at + 1]) << 8 |
                     static_cast<uint32_t>(packet_[at + 2]) << 16 | static_cast<uint32_t>(packet_[at + 3]) << 24;
  // Bytes FF FF FF FF read as -1, the same value that TryReadD returns for a short packet.
  return static_cast<int32_t>(v);
}

int32_t PacketReader::TryReadD() {
  if (Remaining() < 4) return -1;
  return ReadD();
}

std::string PacketReader::ReadS() {
  const size_t start = Start();
  // Only the low byte of each unit is tested: from a start of 0, bytes 41 00 00 00 stop at unit 2,
  // move the cursor to 4 and yield "A". A lone trailing byte can never hold a terminator.
  for (size_t at = start; at + 2 <= packet_.size(); at += 2) {
    if (packet_[at] == 0) {
      position_ = static_cast<ptrdiff_t>(at + 2);
      return WideToNarrow(packet_.data() + start, at - start);
    }
  }
  position_ = static_cast<ptrdiff_t>(packet_.size());
  throw PacketError("Error in ReadS!");
}

std::string WideToNarrow(const uint8_t* data, size_t size) {
  std::string out;
  if (size == 0 || size % 2 != 0) return out;
  out.reserve(size / 2);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint8_t low = data[i];
    const uint8_t high = data[i + 1];
    // U+0400 and any other unit with a low byte of 0 also end the text, because the high byte is
    // not looked at here.
    if (low == 0) break;
    uint8_t ch = low;
    if (high == 0x04) {
      if (low == 0x01)
        ch = 0xA8;
      else if (low == 0x51)
        ch = 0xB8;
      else
        ch = static_cast<uint8_t>(low - 0x50);
    }
    out.push_back(static_cast<char>(ch));
  }
  return out;
}

Bytes NarrowToWide(std::string_view text) {
  Bytes out;
  out.reserve(text.size() * 2 + 2);
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    // 0xC0 goes out as 10 04 (U+0410), and every lower byte, 0xA8 and 0xB8 included, goes out with
    // a high byte of 0.
    if (b >= 0xC0) {
      out.push_back(static_cast<uint8_t>(b - 0xB0));
      out.push_back(0x04);
    } else {
      out.push_back(b);
      out.push_back(0x00);
    }
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

}  // namespace korvex
