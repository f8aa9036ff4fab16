// Builders of the daemon's messages to a game client. Bodies only: s2c pads,
// seals and enciphers them.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"

namespace korvex {

struct TClient;

Bytes GuardAuthOkBody(uint32_t sessionId);
Bytes LoginOkBody(int32_t uid, uint32_t sessionId);
Bytes LoginFailBody(uint8_t reason);
Bytes PlayFailBody(uint8_t reason);
Bytes PlayOkBody(int32_t playKey, int32_t uid);
// "w" and the token the trader client checks: session id XOR uid XOR the
// 24-bit constant agreed with the guard module.
Bytes TraderMessageBody(uint32_t sessionId, int32_t uid, uint32_t traderKey);
// Plain answers (no seal): the version text with its zero byte.
Bytes VersionReplyBody(std::string_view caption);

// The play request a native world server answers with a key (or a refusal).
Bytes NativePlayRequest(const TClient& client);

}  // namespace korvex
