// The zone fingerprint a pair compares: the offsets of 1 January and 1 July
// (daylight saving moves neither), the name where known, and which
// fingerprints agree.
#include "platform/local_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace korvex {
namespace {

// TZ set for one scope, as the daemon's environment would set it.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(LocalZone, FingerprintIsTheNameAndTheOffsetsOfJanuaryAndJuly) {
  const struct {
    const char* tz;
    const char* fingerprint;
  } cases[] = {
      {"Europe/Berlin", "Europe/Berlin +3600/+7200"},
      {":Europe/Berlin", "Europe/Berlin +3600/+7200"},
      {"/usr/share/zoneinfo/America/New_York", "America/New_York -18000/-14400"},
      {"Australia/Sydney", "Australia/Sydney +39600/+36000"},  // summer in January
      {"Asia/Kolkata", "Asia/Kolkata +19800/+19800"},
      {"UTC", "UTC +0/+0"},
  };
  for (const auto& c : cases) {
    ZoneScope zone(c.tz);
    EXPECT_EQ(LocalZoneFingerprint(2026), c.fingerprint) << c.tz;
  }
}

// Whatever the day of the year, the fingerprint is the same: it is taken
// for the year, not for now.
TEST(LocalZone, DaylightSavingDoesNotChangeIt) {
  ZoneScope zone("Europe/Berlin");
  EXPECT_EQ(LocalZoneFingerprint(2026), LocalZoneFingerprint(2027));
  EXPECT_EQ(LocalZoneFingerprint(), "Europe/Berlin +3600/+7200");
}

TEST(LocalZone, WhichFingerprintsAgree) {
  const struct {
    const char* a;
    const char* b;
    bool agree;
  } cases[] = {
      {"Europe/Berlin +3600/+7200", "Europe/Berlin +3600/+7200", true},
      {"Europe/Berlin +3600/+7200", "? +3600/+7200", true},  // a host that does not say its zone's name
      {"Europe/Berlin +3600/+7200", "Europe/Paris +3600/+7200", false},
      {"Europe/Berlin +3600/+7200", "Europe/Berlin +3600/+3600", false},  // one host keeps no summer time
      {"UTC +0/+0", "Etc/UTC +0/+0", true},
      {"Etc/UTC +0/+0", "Universal +0/+0", true},
      {"UTC +0/+0", "Europe/London +0/+3600", false},
      {"UTC +0/+0", "Africa/Abidjan +0/+0", false},
      // Written before fingerprints were kept, or damaged: it says nothing.
      {"CET +3600", "Europe/Berlin +3600/+7200", true},
      {"", "UTC +0/+0", true},
      {"x 1/2/3", "UTC +0/+0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZonesAgree(c.a, c.b), c.agree) << c.a << " | " << c.b;
    EXPECT_EQ(ZonesAgree(c.b, c.a), c.agree) << c.b << " | " << c.a;
  }
}

TEST(LocalZone, ANameIsOneWordOfPrintableText) {
  EXPECT_EQ(ZoneFingerprint("", 3600, 7200), "? +3600/+7200");
  ZoneScope zone("Europe/Berlin extra words");
  const std::string fingerprint = LocalZoneFingerprint(2026);
  EXPECT_EQ(fingerprint.rfind("Europe/Berlin ", 0), 0u) << fingerprint;
  EXPECT_EQ(fingerprint.find("extra"), std::string::npos) << fingerprint;
}

}  // namespace
}  // namespace korvex
