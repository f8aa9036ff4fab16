// The per-key window count over the query layer.
#include "guard/hkey_sessions.h"

namespace korvex {

HKeySessionCounter HKeySessionsFrom(QueryLayer& db) {
  return [&db](const TClient& client) -> std::optional<int64_t> {
    if (!db.QuerySelect(StatementId::SEL_HkeyOnline, {client.Guard.hKey, client.Ip, client.Account})) {
      return std::nullopt;
    }
    const ResultSet& rows = db.Result();
    if (rows.IsEmpty()) return std::nullopt;
    return rows.AsIntegerAt(0);
  };
}

}  // namespace korvex
