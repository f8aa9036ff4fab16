// The account check (CheckUser): decides whether a decoded login request may
// pass, fills the account's values into the session, migrates legacy
// passwords, feeds the limiters, kicks double logins and applies the guard
// policy. Its steps run in their fixed order in three parts around the two
// reads that go to a worker (the account row with the password check, and
// the stored procedure); the parts here run on the main thread, between them
// the session may have changed, which is why the second part checks again
// what the first one did.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"
#include "base/service_stats.h"
#include "base/settings.h"
#include "db/query_layer.h"
#include "guard/access_lists.h"
#include "guard/guard_policy.h"
#include "login/account_lookup.h"
#include "login/anti_brute.h"
#include "login/login_result.h"
#include "session/auth_users.h"
#include "session/slots.h"
#include "world/registry.h"

namespace korvex {

struct CheckUserDeps {
  const TSettings& settings;
  SlotTables& slots;
  QueryLayer& db;  // for the writes the check makes
  WorldRegistry& worlds;
  TAuthUsers& online;
  TAntiBrute& antiBrute;    // per account and address
  TAntiBrute& antiBruteIp;  // per address
  AccessLists& lists;
  GuardPolicyDeps& guard;  // its window count is answered from the lookup
  EventLog& log;
  const Clock& clock;
  ServiceStats* stats = nullptr;  // counted when given
};

// The check goes on with the stored procedure, on a worker.
inline constexpr int kLoginNeedsProcedure = -1;

// The steps before the account is read: empty credentials, the same account
// and password logged in on another connection of this daemon (or about to
// be), the limiters. A code ends the check; nothing goes on to the read.
std::optional<int> CheckBeforeLookup(int slot, CheckUserDeps& context);

// Whether the session's password is the administrator's, from an address allowed to use it.
bool AdminOverride(const TClient& client, const TSettings& settings);

// Whether the guard's window rule will ask for the count of other sessions of
// a hardware key and address: the worker reads it with the account.
bool CountsKeySessions(const TSettings& settings);

// What the worker needs to read the account and check the password.
LookupRequest MakeLookupRequest(const TClient& client, const TSettings& settings, bool adminOverride);

// The steps from the account row on, up to the stored procedure: a result
// code, or kLoginNeedsProcedure.
int CheckAfterLookup(int slot, const AccountLookup& lookup, bool adminOverride, CheckUserDeps& context);

// The stored procedure's row (nothing when the call failed) ends the check.
int CheckProcedureVerdict(int slot, const std::optional<ResultSet>& verdict, bool adminOverride,
                          CheckUserDeps& context);

// What a world server is told to drop an account that logs in again elsewhere.
Bytes KickRequest(bool emulatorDialect, int32_t uid, std::string_view account);

}  // namespace korvex
