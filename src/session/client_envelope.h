// The cryptographic envelope of the client dialogue: the Init packet, sealing
// and sending every reply (s2c) and opening every received packet. It builds
// frames and hands them to the transport's send; it owns no socket. Main
// thread only, while the listener waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "session/session.h"
#include "session/session_keys.h"

namespace korvex {

class EventLog;
class RandomSource;
struct TSettings;

// The transport's client frame send, bound to one slot: sends the whole frame
// (length word included) when the slot is in use; the result is not examined.
using ClientFrameSend = std::function<void(const Bytes& frame)>;

// The debug view's hex dump (text column on). Called only while DebugMode is on.
using PacketDump = std::function<void(const Bytes& data, std::string_view caption)>;

// Hands a guard packet (all 255 bytes) to the guard, which fills the session's
// guard state and returns the inner client packet, length word included.
using GuardPacketHook = std::function<Bytes(TClient& client, const Bytes& guardPacket)>;

// Bytes of a payload that the debug dump must not show (they carry a secret).
struct DumpMask {
  size_t from = 0;
  size_t to = 0;  // exclusive
};

enum class OpenedKind {
  Enciphered,  // `packet` is the length word and the deciphered payload
  PlainQuery,  // `packet` is the 3-byte plain query as received
  Ignored,     // does not fit the cipher: no reply, no change of state
};

struct OpenedPacket {
  OpenedKind kind = OpenedKind::Ignored;
  Bytes packet;
};

inline constexpr size_t kMaxClientFrame = 256;
inline constexpr size_t kGuardPacketSize = 255;
inline constexpr uint8_t kGuardPacketMarker = 0xF0;

class ClientEnvelope {
 public:
  ClientEnvelope(const SessionKeys& keys, const TSettings& settings, EventLog& log, RandomSource& random,
                 PacketDump dump = {})
      : keys_(keys), settings_(settings), log_(log), random_(random), dump_(std::move(dump)) {}

  // Pads (checksum or encrypt), appends checksum and zero tail (checksum),
  // enciphers (encrypt), frames and sends; frames above 256 bytes are refused
  // with "l>length(buf) [s2c]". Then sets the await flag, unless something
  // failed unexpectedly ("s2c" reported, flag left as it was). An empty
  // payload does nothing.
  void s2c(const Bytes& payload, TClient& client, const ClientFrameSend& send, bool await, bool checksum, bool encrypt,
           std::optional<DumpMask> dumpMask = std::nullopt) const;

  // Starts the session (ResetSession) and sends the Init packet. Failures are
  // reported as "InitXOR" or "ClientConnect"; nothing is sent then.
  void SendInit(TClient& client, const ClientFrameSend& send, uint64_t nowTick) const;

  // The start of ClientPacket for the whole frame `packet`.
  OpenedPacket Open(TClient& client, const Bytes& packet, const GuardPacketHook& guard = {}) const;

 private:
  void Dump(const Bytes& data, std::string_view caption, std::optional<DumpMask> mask = std::nullopt) const;

  const SessionKeys& keys_;
  const TSettings& settings_;
  EventLog& log_;
  RandomSource& random_;
  PacketDump dump_;
};

// Body, zero padding to a multiple of 8, then XorSum and four zero bytes.
Bytes SealClientPayload(const Bytes& body);

}  // namespace korvex
