// The operator's commands and the timer tick, wired to the daemon's own pieces:
// the access lists and their files, the online registry, and (as they join the
// daemon) the world-server registry and the cheater commands.
#pragma once

#include "daemon/operator_commands.h"
#include "daemon/periodic_tasks.h"

namespace korvex {

struct Daemon;

class DaemonOperatorActions final : public OperatorActions {
 public:
  explicit DaemonOperatorActions(Daemon& d) : d_(d) {}
  void LoadListFiles(bool quiet) override;
  void LoadServers(bool quiet) override;
  void WriteCheatersReport(std::function<void()> written) override;
  void BlockAllCheaters() override;
  void ForgiveAllCheaters() override;
  void WriteHotList(HotList list) override;

 private:
  Daemon& d_;
};

class DaemonTickServices final : public TickServices {
 public:
  explicit DaemonTickServices(Daemon& d) : d_(d) {}
  void ProbeDatabase() override;
  void BlockAllCheaters() override;
  size_t WorldCount() const override;
  TickWorld World(size_t index) const override;
  void SetWorldUsers(size_t index, int users) override;
  int OnlineCount(int serverId) const override;
  void SendToServer(const Bytes& payload, size_t index) override;
  void InsertUserCount(int serverId, int users, int maxUsers) override;
  void LoadListFiles(bool quiet) override;
  void LoadServers(bool quiet) override;
  void CountPasswordForms() override;

 private:
  Daemon& d_;
};

// The tick handler over the daemon's schedules.
void RunTimer(Daemon& d);

}  // namespace korvex
