// The account row and the password, on a worker.
#include "login/account_lookup.h"

namespace korvex {

AccountLookup LookUpAccount(DbWorker& db, const LookupRequest& request) {
  return CheckAccountRows(db, request, db.Select(StatementId::SEL_Account, {request.account}));
}

AccountLookup CheckAccountRows(DbWorker& db, const LookupRequest& request, std::optional<ResultSet> rows) {
  AccountLookup out;
  if (!rows) {
    out.failed = true;
    return out;
  }
  out.found = !rows->IsEmpty();
  if (!out.found) {
    out.password = CheckPassword(nullptr, request.account, request.password, request.passwords);
    return out;
  }
  out.row = std::move(*rows);
  try {
    out.password = CheckPassword(&out.row, request.account, request.password, request.passwords);
  } catch (const std::exception&) {
    out.unexpected = true;
    return out;
  }
  if (request.countKeySessions && (out.password.ok || request.adminOverride)) {
    std::optional<ResultSet> count = db.Select(StatementId::SEL_HkeyOnline, {request.hKey, request.ip, request.account});
    try {
      if (count && !count->IsEmpty()) out.keySessions = count->AsIntegerAt(0);
    } catch (const std::exception&) {
      // An unreadable count is no count: the window rule then does not refuse.
    }
  }
  return out;
}

}  // namespace korvex
