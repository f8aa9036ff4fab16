// One pass over the whole statement catalogue against a database that holds
// the empty schema: every statement runs once and its effect is checked.
#pragma once

#include <optional>

#include "base/clock.h"
#include "db/query_layer.h"

namespace korvex::test {

// `now`: the local time the engine's clock shows, when the test controls it.
void RunCatalogueScenario(QueryLayer& db, std::optional<LocalDateTime> now);

}  // namespace korvex::test
