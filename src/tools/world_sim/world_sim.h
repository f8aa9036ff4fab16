// A simulated world server of either dialect, for tests and the load
// generator. WorldSimProtocol is the sans-socket half: it opens the daemon's
// frames, answers what a world server answers and records what it saw;
// WorldSimConnection carries it over a TCP connection.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "crypto/blowfish.h"
#include "world/link_messages.h"

namespace korvex {

class RandomSource;

enum class WorldDialect { Native, Zarn };

struct WorldSimOptions {
  WorldDialect dialect = WorldDialect::Native;
  // Emulator dialect: the built-in link key text (a zero byte is appended).
  std::string initialKey;
  // Emulator dialect: the revision whose server-auth layout we send; 0 follows the init.
  int32_t protocol = 0;
  // Emulator dialect: the new link key sent under the daemon's modulus; empty draws 16 bytes.
  Bytes linkKey;
  ZarnServerAuth auth;
  // Native: answer play requests with a key (0 = draw one); false refuses them.
  bool grantPlay = true;
  int32_t playKey = 0;
  // Native: the answer to a user-count request.
  uint16_t players = 0;
  uint16_t playerLimit = 1000;
  // Report the player's logout as soon as the daemon asks to drop it.
  bool logoutOnKick = false;
};

struct SimKick {
  int32_t uid = 0;  // native only
  std::string account;
};

struct SimPlayRequest {
  int32_t uid = 0;
  std::string account;
  int32_t playKey = 0;  // what we answered; 0 when refused
};

class WorldSimProtocol {
 public:
  WorldSimProtocol(WorldSimOptions options, RandomSource& random);

  // One frame body from the daemon to its payload (deciphered for the emulator
  // dialect, seal word and padding kept). Empty when the body cannot be opened.
  Bytes Open(const Bytes& body) const;
  // A payload to the frame body we send: as it is, or sealed and enciphered.
  Bytes Wrap(const Bytes& payload) const;

  // Reacts to one payload from the daemon; returns the frame bodies to send,
  // in order (each already wrapped under the key in force when it leaves).
  std::vector<Bytes> Handle(const Bytes& payload);

  const WorldSimOptions& Options() const { return options_; }
  bool Greeted() const { return greeted_; }
  bool Authorised() const { return authorised_; }
  bool Refused() const { return refused_; }
  uint8_t AssignedId() const { return assignedId_; }
  std::string AuthText() const { return authText_; }
  const Bytes& Modulus() const { return modulus_; }
  const Bytes& LinkKey() const { return linkKey_; }
  const std::vector<Bytes>& Received() const { return received_; }
  const std::vector<SimKick>& Kicks() const { return kicks_; }
  const std::vector<SimPlayRequest>& PlayRequests() const { return playRequests_; }
  // Emulator: the daemon's answers to player auth requests, by account.
  const std::vector<std::pair<std::string, bool>>& KeyAnswers() const { return keyAnswers_; }
  int UserCountRequests() const { return userCountRequests_; }
  std::optional<int32_t> PlayerListAnswer() const { return playerListAnswer_; }

 private:
  std::vector<Bytes> HandleNative(const Bytes& payload);
  std::vector<Bytes> HandleZarn(const Bytes& payload);
  std::vector<Bytes> ZarnHandshake(const Bytes& payload);

  WorldSimOptions options_;
  RandomSource& random_;
  TBlowfishContext cipher_{};
  bool greeted_ = false;
  bool authorised_ = false;
  bool refused_ = false;
  uint8_t assignedId_ = 0;
  std::string authText_;
  Bytes modulus_;
  Bytes linkKey_;
  std::vector<Bytes> received_;
  std::vector<SimKick> kicks_;
  std::vector<SimPlayRequest> playRequests_;
  std::vector<std::pair<std::string, bool>> keyAnswers_;
  int userCountRequests_ = 0;
  std::optional<int32_t> playerListAnswer_;
};

// The simulator on a real connection to the daemon's world-server port.
class WorldSimConnection {
 public:
  WorldSimConnection(WorldSimOptions options, RandomSource& random);
  ~WorldSimConnection();
  WorldSimConnection(const WorldSimConnection&) = delete;
  WorldSimConnection& operator=(const WorldSimConnection&) = delete;

  // `source` picks the local address (say 127.0.0.2) so that one machine can
  // play worlds the daemon tells apart by address; empty lets the system choose.
  bool Connect(const std::string& host, int port, int timeoutMs, const std::string& source = "");
  void Close();
  bool Connected() const { return fd_ >= 0; }

  // Wraps and frames the payload; false when the connection is gone.
  bool Send(const Bytes& payload);
  // All frames in one write, as a busy world server's stream arrives.
  bool SendBurst(const std::vector<Bytes>& payloads);
  // Reads and handles frames until `done` holds, the peer closes or the time
  // runs out; answers go out as they are produced. True when `done` held.
  bool PumpUntil(const std::function<bool(const WorldSimProtocol&)>& done, int timeoutMs);
  // True once the daemon has closed the connection.
  bool PeerClosed() const { return peerClosed_; }

  WorldSimProtocol& Protocol() { return protocol_; }
  const WorldSimProtocol& Protocol() const { return protocol_; }

 private:
  bool SendBody(const Bytes& body) { return SendRaw(Frame(body)); }
  static Bytes Frame(const Bytes& body);
  bool SendRaw(const Bytes& bytes);
  // One receive (waiting at most timeoutMs); handles every complete frame.
  bool ReceiveOnce(int timeoutMs);

  WorldSimProtocol protocol_;
  int fd_ = -1;
  Bytes buffer_;
  bool peerClosed_ = false;
};

}  // namespace korvex
