// Session reset.
#include "session/session.h"

#include "base/random.h"

namespace korvex {

void ResetSession(TClient& client, RandomSource& random, uint64_t nowTick) {
  client.Account.clear();
  client.Password.clear();
  // 0 .. 2^32 - 2: all ones is never a session id, so TryReadD's -1 never matches.
  client.SessionId = random.Below(0xFFFFFFFFu);
  client.Uid = 0;
  client.LastOpcode = 0xFF;
  client.Answering = 0xFF;
  client.AwaitedWorld = -1;
  client.WorldId = 0;
  client.ConnectTick = nowTick;
  client.Trader = false;
  client.TraderPaid = false;
  client.Tester = false;
  client.SpecialGates = 0;
  client.Guard.Present = false;
  client.Guard.HackAttempt = false;
  client.Guard.hKey.clear();
  client.Guard.CheatSum = 0;
}

}  // namespace korvex
