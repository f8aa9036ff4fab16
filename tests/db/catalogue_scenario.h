// One pass over the whole statement catalogue against a database that holds
// the empty schema: every statement runs once and its effect is checked.
#pragma once

#include <memory>
#include <string>

#include "db/query_layer.h"

namespace korvex::test {

// The time the scenario's writes stamp: a Sunday, far from any test clock.
inline constexpr const char* kScenarioTime = "2027-01-03 08:09:10";
inline constexpr int kScenarioDayOfWeek = 1;  // Sunday counts as 1

void RunCatalogueScenario(QueryLayer& db);

// The scenario on a database server's engine, whose tables live in `schema`:
// no line of it is red, and the statistics row carries the scenario's time
// and weekday as the server stored them (read through `admin`).
void RunCatalogueScenarioOnServer(std::unique_ptr<Database> engine, Database& admin, const std::string& schema);

}  // namespace korvex::test
