// The argon2id password storage as a whole: the start-up check that the
// database has the column it needs, and the count of accounts on each password
// form, so an operator can watch the older forms give way. Main thread only;
// the count itself runs on a worker.
#pragma once

#include <array>
#include <cstdint>

#include "base/log.h"
#include "base/service_stats.h"
#include "base/settings.h"
#include "crypto/password.h"
#include "db/query_layer.h"
#include "db/result_set.h"

namespace korvex {

// With [password] Argon2id on: false, with a line that says what to run, when
// user_auth has no pwhash column (start-up then halts); otherwise the cost is
// noted, with a warning when it is below the published minimum. With it off:
// true, and nothing is read or said.
bool CheckPasswordStorage(QueryLayer& db, const TSettings& settings, EventLog& log);

using PasswordFormCounts = std::array<int64_t, kPasswordFormCount>;

// The values of SEL_PasswordForms for the site's settings.
DbParams PasswordFormsParams(const TSettings& settings);

// The rows of SEL_PasswordForms as counts per form; the `password` column
// holds the form of the site's scheme.
PasswordFormCounts ReadPasswordForms(ResultSet& rows, PasswordScheme scheme);

// Counts on a worker; the figures reach `stats` when the count comes back. A
// full queue skips this round.
void CountPasswordForms(QueryLayer& db, const TSettings& settings, ServiceStats& stats);

}  // namespace korvex
