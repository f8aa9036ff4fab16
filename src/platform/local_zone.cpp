// The local zone's fingerprint.
#include "platform/local_zone.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>

namespace korvex {
namespace {

// Everything after the last occurrence of this marker in a path is taken as the zone name.
constexpr std::string_view kZoneInfo = "zoneinfo/";

// "Europe/Berlin" out of "/usr/share/zoneinfo/Europe/Berlin" or ":Europe/Berlin".
std::string ZoneName(std::string_view text) {
  if (!text.empty() && text.front() == ':') text.remove_prefix(1);
  const size_t at = text.rfind(kZoneInfo);
  if (at != std::string_view::npos) text.remove_prefix(at + kZoneInfo.size());
  std::string name;
  for (const char c : text) {
    if (c <= ' ' || c > '~') break;  // one word of printable text; the fingerprint stays one line
    name += c;
  }
  // At most 40 characters survive; a line read with its newline stops at the newline.
  return name.substr(0, 40);
}

// As the C library chooses the zone: TZ first, then /etc/localtime (a
// link into the zone database), then Debian's /etc/timezone.
std::string LocalZoneName() {
  // An empty TZ counts as unset here.
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') return ZoneName(tz);
  char target[512] = {};
  // readlink writes no terminator, so the returned length bounds the view. A plain file at
  // /etc/localtime fails here and falls through to /etc/timezone.
  const ssize_t length = readlink("/etc/localtime", target, sizeof target - 1);
  if (length > 0) {
    const std::string name = ZoneName(std::string_view(target, static_cast<size_t>(length)));
    if (!name.empty()) return name;
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (std::getline(file, line)) return ZoneName(line);
  // With no source found, the fingerprint shows the name as "?".
  return "";
}

// The offset in seconds east of UTC at noon UTC on the month's first day. A zone at UTC+1 in
// winter and UTC+2 in summer gives 3600 for January and 7200 for July.
long OffsetOn(int year, int month) {
  tm noon{};
  noon.tm_year = year - 1900;
  noon.tm_mon = month - 1;
  noon.tm_mday = 1;
  noon.tm_hour = 12;
  const time_t at = timegm(&noon);
  tm local{};
  if (localtime_r(&at, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

// One name for the zone database's aliases of UTC, which the hosts of a
// pair may well name differently.
std::string Canonical(std::string name) {
  // "Etc/Zulu" becomes "Zulu" and then "UTC"; "Etc/GMT+1" stays "GMT+1", a zone of its own.
  if (name.rfind("Etc/", 0) == 0) name.erase(0, 4);
  for (const char* utc : {"UCT", "Universal", "Zulu", "GMT", "GMT0", "GMT+0", "GMT-0", "Greenwich", "UTC0"}) {
    if (name == utc) return "UTC";
  }
  return name;
}

struct Parsed {
  std::string name;
  std::string offsets;
};

// Splits at the last blank. The tail must be digits around one slash, with an optional sign on
// each side, as in "Europe/Berlin +3600/+7200".
std::optional<Parsed> Parse(std::string_view text) {
  const size_t blank = text.rfind(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view offsets = text.substr(blank + 1);
  const size_t slash = offsets.find('/');
  if (slash == std::string_view::npos || offsets.size() < 4) return std::nullopt;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const char c = offsets[i];
    const bool sign = (i == 0 || i == slash + 1) && (c == '+' || c == '-');
    if (i != slash && !sign && (c < '0' || c > '9')) return std::nullopt;
  }
  return Parsed{std::string(text.substr(0, blank)), std::string(offsets)};
}

}  // namespace

std::string ZoneFingerprint(std::string_view name, long januaryOffset, long julyOffset) {
  // The + flag signs even zero, so UTC reads "UTC +0/+0".
  return fmt::format("{} {:+d}/{:+d}", name.empty() ? "?" : name, januaryOffset, julyOffset);
}

std::string LocalZoneFingerprint(int year) {
  // tzset rereads TZ, so the offsets follow the environment as it is now.
  tzset();
  return ZoneFingerprint(LocalZoneName(), OffsetOn(year, 1), OffsetOn(year, 7));
}

std::string LocalZoneFingerprint() {
  const time_t now = time(nullptr);
  tm utc{};
  gmtime_r(&now, &utc);
  // The current year is taken in UTC.
  return LocalZoneFingerprint(utc.tm_year + 1900);
}

bool ZonesAgree(std::string_view a, std::string_view b) {
  const std::optional<Parsed> x = Parse(a);
  const std::optional<Parsed> y = Parse(b);
  // A fingerprint that does not parse blocks nothing: it counts as agreement.
  if (!x || !y) return true;
  if (x->offsets != y->offsets) return false;
  // The offsets must match first. After that, an unknown name on either side agrees; otherwise the
  // canonical names must match, so "UTC +0/+0" and "Etc/Zulu +0/+0" agree.
  return x->name == "?" || y->name == "?" || Canonical(x->name) == Canonical(y->name);
}

}  // namespace korvex
