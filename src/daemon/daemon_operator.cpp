// Operator commands and tick tasks over the daemon's pieces.
#include "daemon/daemon_operator.h"

#include "daemon/daemon.h"
#include "guard/cheaters.h"
#include "guard/list_files.h"
#include "login/password_storage.h"

namespace korvex {

void DaemonOperatorActions::LoadListFiles(bool quiet) {
  LoadAccessLists(d_.lists, d_.settings, d_.programDir, d_.log, quiet);
}

// Any value other than HKeys writes the hot IDs file.
void DaemonOperatorActions::WriteHotList(HotList list) {
  if (list == HotList::HKeys) {
    WriteListFile(d_.programDir + kHotHKeysFile, d_.lists.HotHKeys);
  } else {
    WriteListFile(d_.programDir + kHotIdsFile, d_.lists.HotIds);
  }
}

void DaemonOperatorActions::LoadServers(bool quiet) { d_.worlds.ReloadServers(quiet); }

void DaemonOperatorActions::WriteCheatersReport(std::function<void()> written) {
  korvex::WriteCheatersReport(d_.db, d_.log, d_.settings.Cheaters, d_.programDir, std::move(written));
}
void DaemonOperatorActions::BlockAllCheaters() { korvex::BlockAllCheaters(d_.db, d_.settings.Cheaters); }
void DaemonOperatorActions::ForgiveAllCheaters() { korvex::ForgiveAllCheaters(d_.db); }

// Each probe is followed by a database checkpoint.
void DaemonTickServices::ProbeDatabase() {
  d_.db.ProbeDatabase();
  d_.db.Checkpoint();
}

void DaemonTickServices::BlockAllCheaters() { korvex::BlockAllCheaters(d_.db, d_.settings.Cheaters); }

// Indexes run from 0 to WorldCount() - 1; World and SetWorldUsers use at(), so an index past the
// end throws std::out_of_range.
size_t DaemonTickServices::WorldCount() const { return d_.worlds.GameServers.size(); }

TickWorld DaemonTickServices::World(size_t index) const {
  const TGameServer& entry = d_.worlds.GameServers.at(index);
  // A copy of the entry's fields, so a later change to the registry does not alter the value
  // returned.
  return {entry.Id, entry.Slot, entry.IsZarnJ, entry.Users, entry.MaxUsers};
}

void DaemonTickServices::SetWorldUsers(size_t index, int users) { d_.worlds.GameServers.at(index).Users = users; }

int DaemonTickServices::OnlineCount(int serverId) const { return d_.authUsers.Count(serverId); }

void DaemonTickServices::SendToServer(const Bytes& payload, size_t index) {
  d_.worlds.SendToServer(payload, static_cast<int>(index));
}

void DaemonTickServices::InsertUserCount(int serverId, int users, int maxUsers) {
  // `users` is bound twice, as the statement's fourth parameter as well as its second.
  d_.db.QueueWrite(StatementId::INS_UserCount, {int64_t{serverId}, int64_t{users}, int64_t{maxUsers}, int64_t{users}});
}

void DaemonTickServices::LoadListFiles(bool quiet) {
  LoadAccessLists(d_.lists, d_.settings, d_.programDir, d_.log, quiet);
}

void DaemonTickServices::LoadServers(bool quiet) { d_.worlds.ReloadServers(quiet); }

void DaemonTickServices::CountPasswordForms() { korvex::CountPasswordForms(d_.db, d_.settings, d_.stats); }

// Passes the current tick in milliseconds together with the start tick, so the schedules are
// measured from start-up.
void RunTimer(Daemon& d) { Timer(d.tasks, d.tickServices, d.view, d.log, d.clock.TickMs(), d.startTick); }

}  // namespace korvex
