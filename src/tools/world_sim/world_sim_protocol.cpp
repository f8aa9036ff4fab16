// The simulated world server's side of both dialects, without sockets.
#include <stdexcept>
#include <utility>

#include "base/random.h"
#include "crypto/blowfish.h"
#include "crypto/rsa_key.h"
#include "session/packet.h"
#include "tools/world_sim/world_sim.h"
#include "world/link.h"

namespace korvex {

namespace {
// The link key size used when the options give none.
constexpr size_t kDrawnLinkKeySize = 16;
}  // namespace

WorldSimProtocol::WorldSimProtocol(WorldSimOptions options, RandomSource& random)
    : options_(std::move(options)), random_(random) {
  // The native dialect has no cipher. The emulator dialect starts under the initial key until
  // ZarnHandshake replaces it.
  if (options_.dialect == WorldDialect::Zarn) BlowfishInit(ZarnInitialKeyBytes(options_.initialKey), cipher_);
}

Bytes WorldSimProtocol::Open(const Bytes& body) const {
  if (options_.dialect == WorldDialect::Native) return body;
  // Blowfish works on 8-byte blocks, so an empty or misaligned body gives an empty payload, which
  // Handle ignores.
  if (body.empty() || body.size() % 8 != 0) return {};
  return BlowfishDecrypt(body, cipher_);
}

Bytes WorldSimProtocol::Wrap(const Bytes& payload) const {
  if (options_.dialect == WorldDialect::Native) return payload;
  // The payload is sealed first, then enciphered under whichever key is in force at this moment.
  return BlowfishEncrypt(SealLinkPayload(payload), cipher_);
}

std::vector<Bytes> WorldSimProtocol::Handle(const Bytes& payload) {
  // Empty payloads, including bodies that could not be opened, are neither recorded nor answered.
  // Every other payload is recorded, even one with an unknown opcode.
  if (payload.empty()) return {};
  received_.push_back(payload);
  return options_.dialect == WorldDialect::Native ? HandleNative(payload) : HandleZarn(payload);
}

std::vector<Bytes> WorldSimProtocol::HandleNative(const Bytes& payload) {
  // The reader starts at offset 1, past the opcode byte.
  PacketReader r(payload, 1);
  switch (payload[0]) {
    case native_out::kHello:
      greeted_ = true;
      return {};
    case native_out::kPlayRequest: {
      SimPlayRequest request;
      // The uid is the dword at bytes 1 to 4. The account is the text from byte 5 up to the first
      // zero byte or the end of the payload.
      request.uid = r.ReadD();
      const auto begin = payload.begin() + 5;
      auto end = begin;
      while (end != payload.end() && *end != 0) ++end;
      request.account.assign(begin, end);
      // Refused requests are recorded with playKey 0, which is how Serve tells them apart.
      if (!options_.grantPlay) {
        playRequests_.push_back(request);
        return {Wrap(NativePlayRefused(request.uid))};
      }
      // A drawn key is ORed with 1, so it is odd and never 0, the value that marks a refusal: a
      // draw of 0 becomes 1.
      request.playKey = options_.playKey != 0 ? options_.playKey : static_cast<int32_t>(random_.NextU32() | 1);
      playRequests_.push_back(request);
      return {Wrap(NativePlayGranted(request.uid, request.playKey))};
    }
    case native_out::kKick: {
      SimKick kick;
      kick.uid = r.ReadD();
      const auto begin = payload.begin() + 5;
      auto end = begin;
      while (end != payload.end() && *end != 0) ++end;
      kick.account.assign(begin, end);
      kicks_.push_back(kick);
      // With logoutOnKick the answer is an immediate player-out for the same uid.
      if (options_.logoutOnKick) return {Wrap(NativePlayerOut(kick.uid))};
      return {};
    }
    case native_out::kUserCountRequest:
      ++userCountRequests_;
      // Every request is counted and answered with the configured players and limit.
      return {Wrap(NativeUserCount(options_.players, options_.playerLimit))};
    case native_out::kPlayerListAnswer:
      playerListAnswer_ = r.ReadD();
      return {};
    default:
      return {};
  }
}

std::vector<Bytes> WorldSimProtocol::HandleZarn(const Bytes& payload) {
  PacketReader r(payload, 1);
  switch (payload[0]) {
    case zarn_out::kInit:
      return ZarnHandshake(payload);
    case zarn_out::kAuthResponse:
      authorised_ = true;
      assignedId_ = r.ReadC();
      authText_ = r.ReadS();
      return {};
    case zarn_out::kAuthRefused:
      refused_ = true;
      return {};
    case zarn_out::kPlayerAuthResponse: {
      std::string account = r.ReadS();
      // Any nonzero byte counts as a valid key.
      const bool valid = r.ReadC() != 0;
      keyAnswers_.emplace_back(std::move(account), valid);
      return {};
    }
    case zarn_out::kKick: {
      SimKick kick;
      kick.account = r.ReadS();
      kicks_.push_back(kick);
      if (options_.logoutOnKick) return {Wrap(ZarnPlayerLogout(kick.account))};
      return {};
    }
    default:
      return {};
  }
}

// The init carries the daemon's modulus; our new link key goes back under it,
// still under the initial key, and everything after under the new one.
std::vector<Bytes> WorldSimProtocol::ZarnHandshake(const Bytes& payload) {
  PacketReader r(payload, 1);
  // After the opcode come a revision dword and a length dword. One byte is then skipped, and the
  // modulus follows. The length must be exactly the modulus size plus one.
  const int32_t revision = r.ReadD();
  const int32_t length = r.ReadD();
  r.ReadC();
  if (length != static_cast<int32_t>(kLinkModulusSize + 1) || r.Remaining() < kLinkModulusSize) {
    throw std::runtime_error("init does not carry a 64-byte modulus");
  }
  // The modulus is copied from the reader's current position, just past the skipped byte.
  modulus_.assign(payload.begin() + r.Position(), payload.begin() + r.Position() + kLinkModulusSize);
  greeted_ = true;

  linkKey_ = options_.linkKey;
  if (linkKey_.empty()) {
    linkKey_.resize(kDrawnLinkKeySize);
    random_.Fill(linkKey_.data(), linkKey_.size());
    linkKey_[0] |= 1;  // the daemon drops leading zero bytes
  }
  // Raw RSA on the key as a big-endian number: right-aligned in the block.
  if (linkKey_.size() > kLinkModulusSize - 1) throw std::runtime_error("link key too long for the modulus");
  // The key is left-padded with zeros to the modulus size. Because of the check above, at least
  // the first byte is zero.
  Bytes block(kLinkModulusSize - linkKey_.size(), 0);
  block.insert(block.end(), linkKey_.begin(), linkKey_.end());
  const RsaKey publicKey = RsaKey::FromPublicModulus(modulus_);
  const std::optional<Bytes> encrypted = publicKey.RawPublic(block);
  if (!encrypted) throw std::runtime_error("cannot encrypt under the daemon's modulus");

  std::vector<Bytes> out;
  // The key message is wrapped before BlowfishInit, so it travels under the old key. Only the
  // server auth that follows uses the new link key.
  out.push_back(Wrap(ZarnCipherKey(*encrypted)));
  BlowfishInit(linkKey_, cipher_);
  // Protocol option 0 answers with the revision the daemon's init announced.
  out.push_back(Wrap(ZarnServerAuthMessage(options_.auth, options_.protocol != 0 ? options_.protocol : revision)));
  return out;
}

}  // namespace korvex
