// One pass over the whole statement catalogue against a database that holds
// the empty schema: every statement runs once and its effect is checked.
#pragma once

#include "db/query_layer.h"

namespace korvex::test {

// The time the scenario's writes stamp: a Sunday, far from any test clock.
inline constexpr const char* kScenarioTime = "2027-01-03 08:09:10";
inline constexpr int kScenarioDayOfWeek = 1;  // Sunday counts as 1

void RunCatalogueScenario(QueryLayer& db);

}  // namespace korvex::test
