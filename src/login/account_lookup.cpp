// The account row and the password, on a worker.
#include "login/account_lookup.h"

namespace korvex {
namespace {

// The stored forms decide: the salted form when the site uses it and the
// account has it, the `password` column otherwise.
void CheckPassword(const LookupRequest& request, AccountLookup& out) {
  const ResultSet& row = out.row;
  const bool plain = EncryptPassword(request.password, request.scheme) == row.AsBytes("password");
  if (request.md5Salt.empty()) {
    out.passwordOk = plain;
    return;
  }
  const std::string stored = row.AsText("md5password");
  const std::string salted = Md5Password(request.password, request.md5Salt);
  if (!stored.empty()) {
    out.passwordOk = salted == stored;
    return;
  }
  out.passwordOk = plain;
  if (plain) out.migrateTo = salted;
}

}  // namespace

AccountLookup LookUpAccount(DbWorker& db, const LookupRequest& request) {
  AccountLookup out;
  std::optional<ResultSet> rows = db.Select(StatementId::SEL_Account, {request.account});
  if (!rows) {
    out.failed = true;
    return out;
  }
  out.found = !rows->IsEmpty();
  if (!out.found) return out;
  out.row = std::move(*rows);
  try {
    CheckPassword(request, out);
  } catch (const std::exception&) {
    out.unexpected = true;
    return out;
  }
  if (request.countKeySessions && (out.passwordOk || request.adminOverride)) {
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
