// Just enough of an emulator-dialect world server for the login tests: it
// greets the daemon under the initial link key, asks to serve one world, and
// has play keys confirmed. Written from the link's layouts, independently of
// the daemon's world-link code.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "tools/client/client_cipher.h"
#include "tools/client/connection.h"

namespace korvex::test {

class ZarnWorld {
 public:
  // Connects and reads the daemon's init message; throws when it does not come.
  ZarnWorld(int port, const std::string& initialKey);

  // Asks to serve `worldId`; true when the daemon accepts.
  bool Authorise(uint8_t worldId);
  // Has a play key confirmed; the daemon's verdict, or nullopt without an answer.
  std::optional<bool> ConfirmKey(const std::string& account, uint32_t playKey, uint32_t uid, uint32_t sessionId);

 private:
  void Send(const Bytes& payload);
  std::optional<Bytes> Receive();

  client::ClientCipher cipher_;
  client::FrameConnection connection_;
};

}  // namespace korvex::test
