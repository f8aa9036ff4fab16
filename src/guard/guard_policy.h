// The guard policy (GuardCheckUser): turns a session's guard report into admit
// or refuse, collects penalty points and fills the hot lists. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"
#include "base/operator_view.h"
#include "base/settings.h"
#include "guard/access_lists.h"
#include "session/session.h"

namespace korvex {

// Sessions of this hardware key from this address logged in under other
// accounts, from the account table; nothing when the statement failed.
using HKeySessionCounter = std::function<std::optional<int64_t>(const TClient& client)>;

struct GuardPolicyDeps {
  const TSettings& settings;
  AccessLists& lists;
  EventLog& log;
  OperatorView& view;
  uint32_t& cheatTotal;  // penalty points since start-up, shown in the Cheats panel
  const std::string& programDir;
  const Clock& clock;
  HKeySessionCounter countHKeySessions;
};

// True admits. Leaves the session's CheatSum set; an unexpected error refuses.
bool GuardCheckUser(TClient& client, GuardPolicyDeps& context);

// The integrity check against [guard] ClientCRC, GuardCRC and TraderCRC.
enum class IntegrityVerdict { Passed, Trader, ModifiedClient, ModifiedGuard };
IntegrityVerdict CheckIntegrity(const TGuard& guard, const TSettings& settings);

// "<message> (ID=<account>, IP=<ip>, hKey=<key>)", or without the key part.
std::string GuardLogLine(std::string_view message, const TClient& client, bool withKey);

}  // namespace korvex
