// The operator's reload (SIGHUP, `systemctl reload korvexd`, `korvexctl ctl
// reload`): Korvex.ini read again, every key that can change without dropping
// a session applied to the running service, the others named in the log as
// waiting for a restart; then the list files, as Files > Reload. Main thread only.
#pragma once

namespace korvex {

struct Daemon;

void ReloadSettings(Daemon& d);

}  // namespace korvex
