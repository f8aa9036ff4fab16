// The alert rules shipped for a standby pair: Prometheus's own checker
// accepts them, they name only metrics the daemon exports, and, fed the
// series of two daemons, they fire when nobody serves, when two do, and when
// an active reports a proof older than its fence.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "base/metric_families.h"
#include "base/service_stats.h"
#include "daemon/service_metrics.h"
#include "support/child_process.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

const std::string kRules = std::string(KORVEX_SOURCE_DIR) + "/docs/korvex-alerts.yml";

TEST(AlertRules, PromtoolChecksThemAndTheirTestsPass) {
  std::string out;
  EXPECT_EQ(test::RunProgram("/usr/bin/promtool", {"check", "rules", kRules}, 30s, &out), 0) << out;
  // The rule tests name the rules file relative to themselves.
  EXPECT_EQ(test::RunProgram("/usr/bin/promtool",
                             {"test", "rules", std::string(KORVEX_SOURCE_DIR) + "/tests/tools/korvex_alerts_test.yml"},
                             30s, &out),
            0)
      << out;
}

// A renamed metric would leave an alert that never fires.
TEST(AlertRules, NameOnlyMetricsTheDaemonExports) {
  std::ifstream in(kRules);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string rules = text.str();
  const std::string exported = ExpositionText(MetricFamilies(ServiceStats{}, StateGauges{}, std::nullopt));
  const std::regex metric("korvex_[a-z_]+");
  int named = 0;
  for (std::sregex_iterator it(rules.begin(), rules.end(), metric), end; it != end; ++it) {
    ++named;
    EXPECT_NE(exported.find("# TYPE " + it->str() + " "), std::string::npos) << it->str();
  }
  EXPECT_GE(named, 4);
  // The line the keepalived example's check looks for, as the endpoint writes it.
  EXPECT_NE(exported.find("\nkorvex_standby_role{role=\"active\"} 1\n"), std::string::npos) << exported;
}

}  // namespace
}  // namespace korvex
