// The settings a new site starts with. The compiled defaults keep what sites
// that ran before rely on (their settings files leave these keys out); a site
// that starts today gets salted, slow password hashes and the failed-attempt
// limiters from its first login on.
#pragma once

#include <span>
#include <string>

#include "base/settings_table.h"

namespace korvex {

std::span<const SettingChoice> NewSiteChoices();

// The Korvex.ini of a new site: every key, the choices above in place of the
// defaults, each with the reason beside it.
std::string RenderNewSiteIni();

}  // namespace korvex
