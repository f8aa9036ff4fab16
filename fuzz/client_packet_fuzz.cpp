// The client packet path: a received frame is opened (plain query, guard
// packet or Blowfish envelope) in each dialogue state. Fuzz bodies are
// enciphered by the harness so that the fuzzer works on plaintext.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>

#include "crypto/blowfish.h"
#include "guard/guard_report.h"
#include "session/client_envelope.h"
#include "support/fuzz_env.h"
#include "support/guard_seal.h"

using namespace korvex;

namespace {

// Dialogue states worth visiting: before any packet, after the handshake,
// and values the dialogue never sets.
constexpr std::array<uint8_t, 6> kStates{0xFF, 0x07, 0x00, 0x02, 0x05, 0x0B};

// Raw hands the fuzz bytes over unchanged as the frame. Enciphered frames the fuzz plaintext after
// enciphering it with the client cipher. Guarded wraps such an enciphered frame in a sealed guard
// packet.
enum class Shape : uint8_t { Raw, Enciphered, Guarded };

// The body is zero-padded up to a whole number of 8-byte Blowfish blocks: 13 bytes become 16, and
// 16 stay 16.
Bytes Encipher(Bytes body, const TBlowfishContext& cipher) {
  body.resize((body.size() + 7) / 8 * 8, 0);
  BlowfishEncryptInPlace(body.data(), body.size(), cipher);
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvex::fuzz::RunScope run;
  auto& env = fuzz::Env();
  // Byte 0 picks the state, byte 1 the shape; the rest is the frame or the body.
  if (size < 2) return 0;
  TClient client;
  client.LastOpcode = kStates[data[0] % kStates.size()];
  const auto shape = static_cast<Shape>(data[1] % 3);
  FuzzedDataProvider in(data + 2, size - 2);

  Bytes frame;
  Bytes plainBody;
  switch (shape) {
    case Shape::Raw:
      frame = in.ConsumeRemainingBytes<uint8_t>();
      break;
    case Shape::Enciphered:
      plainBody = in.ConsumeRemainingBytes<uint8_t>();
      // Empty bodies and bodies over 65000 bytes are dropped, so only bodies the harness can frame
      // are tried.
      if (plainBody.empty() || plainBody.size() > 65000) return 0;
      frame = fuzz::ClientFrame(Encipher(plainBody, env.keys.clientCipher));
      break;
    case Shape::Guarded: {
      fuzz::GuardReportFields fields;
      fields.hardwareKey = in.ConsumeIntegral<uint64_t>();
      fields.windows = in.ConsumeIntegral<uint8_t>();
      // When the boolean is set, one of the four check words, chosen by index 0 to 3, is spoiled.
      if (in.ConsumeBool()) fields.spoil[in.ConsumeIntegralInRange<size_t>(0, 3)] = 1;
      plainBody = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 200));
      if (plainBody.empty()) return 0;
      const Bytes inner = fuzz::ClientFrame(Encipher(plainBody, env.keys.clientCipher));
      // An inner frame longer than kMaxGuardInnerLength cannot be sealed, so the input is dropped.
      if (inner.size() > kMaxGuardInnerLength) return 0;
      frame = fuzz::SealGuardPacket(inner, fields, env.settings.GuardKey, env.settings.ReportMagic, 0);
      break;
    }
  }

  ClientEnvelope envelope(env.keys, env.settings, env.log, env.random);
  bool guardCalled = false;
  // The hook records that it ran and parses the packet into the client's guard state with the
  // guard cipher.
  const GuardPacketHook guard = [&](TClient& c, const Bytes& packet) {
    guardCalled = true;
    return GuardViewPacket(packet, c.Guard, env.keys.guardCipher, env.settings.ReportMagic, env.log);
  };
  // The state is copied before Open, so the checks below use the state the frame arrived in,
  // whatever Open does to the client.
  const uint8_t state = client.LastOpcode;
  const OpenedPacket opened = envelope.Open(client, frame, guard);

  // The guard hook must run exactly when the state is 0x07, the frame is kGuardPacketSize long and
  // byte 2 is the guard marker.
  const bool guardShape = state == 0x07 && frame.size() == kGuardPacketSize && frame[2] == kGuardPacketMarker;
  if (guardCalled != guardShape) fuzz::Fail("the guard saw a packet it should not, or missed one");
  if (guardShape && !client.Guard.Present) fuzz::Fail("a guard packet left no guard state");
  switch (opened.kind) {
    case OpenedKind::PlainQuery:
      // A plain query is accepted only as the first packet (state 0xFF), and only as 3 bytes.
      if (state != 0xFF || opened.packet.size() != 3) fuzz::Fail("a plain query outside the first turn");
      break;
    case OpenedKind::Enciphered:
      // An opened enciphered packet is a 2-byte header followed by whole blocks; for example 18
      // bytes is 2 + 16.
      if (opened.packet.size() < 3 || (opened.packet.size() - 2) % 8 != 0) fuzz::Fail("a partial block opened");
      break;
    case OpenedKind::Ignored:
      // Ignoring a frame is allowed only for raw input, or for a guarded frame that did not reach
      // the guard, such as one sent in a state other than 0x07.
      if (shape == Shape::Enciphered || (shape == Shape::Guarded && guardShape)) {
        fuzz::Fail("a well-formed envelope was ignored");
      }
      break;
  }
  if (shape != Shape::Raw && opened.kind == OpenedKind::Enciphered) {
    // Only the plaintext's own length after the 2-byte header is compared, so the zero padding
    // added by Encipher is not checked.
    if (!std::equal(plainBody.begin(), plainBody.end(), opened.packet.begin() + 2)) {
      fuzz::Fail("an enciphered body did not open to its plaintext");
    }
  }
  return 0;
}
