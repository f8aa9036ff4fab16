// Sealing, sending and opening client packets.
#include "session/client_envelope.h"

#include <algorithm>
#include <exception>

#include "base/log.h"
#include "base/random.h"
#include "base/settings.h"
#include "crypto/blowfish.h"
#include "crypto/xor_sum.h"
#include "session/init_packet.h"
#include "session/packet.h"

namespace korvex {
namespace {

// Open hands a guard-sized, marked frame to the guard hook only when the client's LastOpcode
// equals this value.
constexpr uint8_t kLastOpcodeHandshake = 0x07;
// With this LastOpcode, a frame of kPlainQuerySize bytes is taken as a plain query and is not
// deciphered.
constexpr uint8_t kLastOpcodeNone = 0xFF;
constexpr size_t kPlainQuerySize = 3;

// Rounds the size up to a multiple of the 8-byte Blowfish block with zeros: 13 becomes 16, while
// 16 and 0 stay as they are.
void PadToBlock(Bytes& payload) { payload.resize((payload.size() + 7) / 8 * 8, 0); }

// The client key and the tail that reveals the XOR pass's final key: hiding
// both keeps the key out of the debug view.
constexpr DumpMask kInitDumpMask{kInitKeyOffset - 1, kInitPayloadSize};

}  // namespace

Bytes SealClientPayload(const Bytes& body) {
  Bytes sealed = body;
  PadToBlock(sealed);
  // The sum covers the padded bytes, and a zero word follows it.
  const uint32_t sum = XorSum(sealed);
  WriteD(sealed, sum);
  WriteD(sealed, 0);
  return sealed;
}

void ClientEnvelope::Dump(const Bytes& data, std::string_view caption, std::optional<DumpMask> mask) const {
  // Nothing is shown unless debug mode is on and a dump callback is set. Masking works on a copy,
  // so the outgoing bytes are untouched.
  if (!settings_.DebugMode.load() || !dump_) return;
  if (!mask) {
    dump_(data, caption);
    return;
  }
  Bytes shown = data;
  const size_t to = std::min(mask->to, shown.size());
  // Bytes from `from` up to `to` or the end become '*'; a `from` past the end masks nothing.
  for (size_t i = mask->from; i < to; ++i) shown[i] = '*';
  dump_(shown, caption);
}

void ClientEnvelope::s2c(const Bytes& payload, TClient& client, const ClientFrameSend& send, bool await, bool checksum,
                         bool encrypt, std::optional<DumpMask> dumpMask) const {
  // An empty payload sends nothing and leaves AwaitMore unchanged.
  if (payload.empty()) return;
  try {
    Bytes body = checksum ? SealClientPayload(payload) : payload;
    // A second pad is needed because a body sent without a checksum may not be block-aligned.
    if (encrypt) PadToBlock(body);
    // The dump is taken before encryption, so the debug view shows plaintext.
    Dump(body, "Korvex -> Client", dumpMask);
    if (encrypt) BlowfishEncryptInPlace(body.data(), body.size(), keys_.clientCipher);

    // The length includes the 2-byte header. A frame over kMaxClientFrame is logged and not sent,
    // yet AwaitMore is still set below.
    const size_t length = body.size() + 2;
    if (length > kMaxClientFrame) {
      log_.WriteLog("l>length(buf) [s2c]", kLogError);
    } else {
      Bytes frame;
      frame.reserve(length);
      WriteH(frame, static_cast<uint32_t>(length));
      frame.insert(frame.end(), body.begin(), body.end());
      if (send) send(frame);
    }
  } catch (const std::exception&) {
    // After an exception, AwaitMore keeps its old value.
    log_.ReportError("s2c", 0);
    return;
  }
  client.AwaitMore = await;
}

void ClientEnvelope::SendInit(TClient& client, const ClientFrameSend& send, uint64_t nowTick) const {
  try {
    // The session is reset first, so the payload carries the new SessionId.
    ResetSession(client, random_, nowTick);
    const bool c4 = settings_.C4;
    Bytes payload = BuildInitPayload(client.SessionId, keys_.scrambledModulus, keys_.clientKey, c4);
    // Without C4, the payload gets the XOR pass under a random key, is encrypted, and is dumped
    // with the key masked. With C4, it goes out plain and unmasked.
    if (!c4) {
      try {
        ApplyInitXor(payload, random_.NextU32());
      } catch (const std::exception&) {
        log_.ReportError("InitXOR", 0);
        return;
      }
    }
    s2c(payload, client, send, true, false, !c4, c4 ? std::nullopt : std::optional<DumpMask>(kInitDumpMask));
  } catch (const std::exception&) {
    log_.ReportError("ClientConnect", 0);
  }
}

OpenedPacket ClientEnvelope::Open(TClient& client, const Bytes& packet, const GuardPacketHook& guard) const {
  Dump(packet, "Client -> Korvex");
  Bytes frame = packet;
  if (client.LastOpcode == kLastOpcodeHandshake && frame.size() == kGuardPacketSize && frame[2] == kGuardPacketMarker &&
      guard) {
    // The guard hook's result replaces the frame, and the checks below apply to that result.
    frame = guard(client, frame);
  }
  if (client.LastOpcode == kLastOpcodeNone && frame.size() == kPlainQuerySize) {
    return {OpenedKind::PlainQuery, std::move(frame)};
  }
  // Any other frame must be the 2-byte header plus whole 8-byte blocks. A size of 10 passes, while
  // 2 and 17 return the empty default.
  if (frame.size() < 3 || (frame.size() - 2) % 8 != 0) return {};

  // Only the blocks after the header are deciphered in place.
  BlowfishDecryptInPlace(frame.data() + 2, frame.size() - 2, keys_.clientCipher);
  Dump(frame, "Client -> Korvex (decrypted)");
  return {OpenedKind::Enciphered, std::move(frame)};
}

}  // namespace korvex
