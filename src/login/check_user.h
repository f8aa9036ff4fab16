// The account check (CheckUser): decides whether a decoded login request may
// pass, fills the account's values into the session, migrates legacy
// passwords, feeds the limiters, kicks double logins and applies the guard
// policy. Main thread only, inside the handling of one client packet.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"
#include "base/settings.h"
#include "db/query_layer.h"
#include "guard/access_lists.h"
#include "guard/guard_policy.h"
#include "login/anti_brute.h"
#include "login/login_result.h"
#include "session/auth_users.h"
#include "session/slots.h"
#include "world/registry.h"

namespace korvex {


struct CheckUserDeps {
  const TSettings& settings;
  SlotTables& slots;
  QueryLayer& db;
  WorldRegistry& worlds;
  TAuthUsers& online;
  TAntiBrute& antiBrute;    // per account and address
  TAntiBrute& antiBruteIp;  // per address
  AccessLists& lists;
  GuardPolicyDeps& guard;
  EventLog& log;
  const Clock& clock;
};

// One of the result codes above for the session in client slot `slot`.
int CheckUser(int slot, CheckUserDeps& context);

// What a world server is told to drop an account that logs in again elsewhere.
Bytes KickRequest(bool emulatorDialect, int32_t uid, std::string_view account);

}  // namespace korvex
