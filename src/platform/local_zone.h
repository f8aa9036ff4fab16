// The time zone this host writes its records' local times in, as a text
// two daemons of a pair can compare: the zone's UTC offsets on 1 January and
// 1 July of a year (so daylight saving, which moves the offset of the day,
// does not change it) and the zone's name when the host says it. Any thread;
// reads the C library's zone, so not while another thread changes TZ.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

// "<name> <offset on 1 January>/<offset on 1 July>", offsets in seconds
// east of UTC with their sign, "?" for a name the host does not say:
// "Europe/Berlin +3600/+7200".
std::string ZoneFingerprint(std::string_view name, long januaryOffset, long julyOffset);
// This host's, for `year`.
std::string LocalZoneFingerprint(int year);
// The current year's.
std::string LocalZoneFingerprint();

// Whether records written under the two zones agree: the same offsets, and
// the same name where both say one. A text that is not a fingerprint (one
// written before they were kept) agrees with any zone: it says nothing.
bool ZonesAgree(std::string_view a, std::string_view b);

}  // namespace korvex
