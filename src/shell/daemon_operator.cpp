// Operator commands and tick tasks over the daemon's pieces.
#include "shell/daemon_operator.h"

#include "guard/cheaters.h"
#include "guard/list_files.h"
#include "shell/daemon.h"

namespace korvex {

void DaemonOperatorActions::LoadListFiles(bool quiet) {
  LoadAccessLists(d_.lists, d_.settings, d_.programDir, d_.log, quiet);
}

void DaemonOperatorActions::WriteHotList(HotList list) {
  if (list == HotList::HKeys) {
    WriteListFile(d_.programDir + kHotHKeysFile, d_.lists.HotHKeys);
  } else {
    WriteListFile(d_.programDir + kHotIdsFile, d_.lists.HotIds);
  }
}

// The registry and the database are not part of the daemon yet: until they
// are, there is nothing to reload, report, block or forgive.
void DaemonOperatorActions::LoadServers(bool) {}
bool DaemonOperatorActions::WriteCheatersReport() {
  return korvex::WriteCheatersReport(d_.db, d_.settings.Cheaters, d_.programDir);
}
void DaemonOperatorActions::BlockAllCheaters() { korvex::BlockAllCheaters(d_.db, d_.settings.Cheaters); }
void DaemonOperatorActions::ForgiveAllCheaters() { korvex::ForgiveAllCheaters(d_.db); }

void DaemonTickServices::ProbeDatabase() {}
void DaemonTickServices::BlockAllCheaters() { korvex::BlockAllCheaters(d_.db, d_.settings.Cheaters); }
size_t DaemonTickServices::WorldCount() const { return 0; }
TickWorld DaemonTickServices::World(size_t) const { return {}; }
void DaemonTickServices::SetWorldUsers(size_t, int) {}
int DaemonTickServices::OnlineCount(int serverId) const { return d_.authUsers.Count(serverId); }
void DaemonTickServices::SendToServer(const Bytes&, size_t) {}
void DaemonTickServices::InsertUserCount(int, int, int) {}
void DaemonTickServices::LoadListFiles(bool quiet) {
  LoadAccessLists(d_.lists, d_.settings, d_.programDir, d_.log, quiet);
}
void DaemonTickServices::LoadServers(bool) {}

void RunTimer(Daemon& d) { Timer(d.tasks, d.tickServices, d.view, d.log, d.clock.TickMs(), d.startTick); }

}  // namespace korvex
