// The timer tick's tasks and the uptime text.
#include "daemon/periodic_tasks.h"

#include "base/date_time.h"
#include "base/log.h"
#include "base/operator_view.h"

namespace korvex {
namespace {

// The user-count request of the native world link: a lone opcode.
const Bytes kUserCountRequest{0x02};

void RefreshUserCounts(TickServices& services) {
  for (size_t i = 0; i < services.WorldCount(); ++i) {
    const TickWorld world = services.World(i);
    if (world.slot == -1) continue;
    // Emulator-dialect worlds never report counts; the online registry knows them.
    if (world.isZarnJ) {
      services.SetWorldUsers(i, services.OnlineCount(world.id));
    } else {
      services.SendToServer(kUserCountRequest, i);
    }
  }
}

void RecordUsage(TickServices& services) {
  // Disconnected worlds get their row too, with whatever counts they were left with.
  for (size_t i = 0; i < services.WorldCount(); ++i) {
    const TickWorld world = services.World(i);
    services.InsertUserCount(world.id, world.users, world.maxUsers);
  }
}

}  // namespace

void Timer(PeriodicTasks& tasks, TickServices& services, OperatorView& view, EventLog& log, uint64_t nowTick,
           uint64_t startTick) {
  try {
    services.ProbeDatabase();
    if (IntervalElapsed(tasks.autoBlock, false, nowTick)) services.BlockAllCheaters();
    if (IntervalElapsed(tasks.userCountRefresh, false, nowTick)) RefreshUserCounts(services);
    if (IntervalElapsed(tasks.usageStats, false, nowTick)) RecordUsage(services);
    if (IntervalElapsed(tasks.listReload, false, nowTick)) services.LoadListFiles(true);
    if (IntervalElapsed(tasks.registryReload, false, nowTick)) services.LoadServers(true);
    if (IntervalElapsed(tasks.passwordForms, false, nowTick)) services.CountPasswordForms();
    view.SetStatus(StatusPanel::Uptime, UptimeText(nowTick - startTick));
  } catch (...) {
    log.ReportError("ThreadMessage", 0);
  }
}

}  // namespace korvex
