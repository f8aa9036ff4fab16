// The periodic tasks run by the listener's timer tick (handler `Timer`) and
// their schedules. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/interval_timer.h"

namespace korvex {

class EventLog;
class OperatorView;

// The database reconnect probe is not here: the query layer keeps its record
// and the tick only calls ProbeDatabase.
struct PeriodicTasks {
  TIntervalTimer autoBlock;         // [guard] autoban; "Block all" of cheaters
  TIntervalTimer userCountRefresh;  // [Online] Interval
  TIntervalTimer usageStats;        // [Online] UserCount
  TIntervalTimer listReload;        // 90 s with [adv] AutoReloadFiles
  TIntervalTimer registryReload;    // [adv] AutoReloadServers
  TIntervalTimer passwordForms;     // with [password] Argon2id: accounts counted by password form
};

// How often the accounts are counted by password form (a scan of user_auth on a worker).
inline constexpr int kPasswordFormsSeconds = 300;

// Sets the period (a negative one counts as 0, which leaves the task stopped)
// and starts the schedule from `nowTick`. Returns the immediate first firing
// that a start reports, which only the automatic "Block all" acts on.
inline bool StartTask(TIntervalTimer& timer, int periodSeconds, uint64_t nowTick) {
  timer.Period = periodSeconds > 0 ? periodSeconds : 0;
  return IntervalElapsed(timer, true, nowTick);
}

// What one registry entry tells the tick.
struct TickWorld {
  int id = 0;
  int slot = -1;  // -1: no live connection
  bool isZarnJ = false;
  int users = 0;
  int maxUsers = 0;
};

// The pieces of other subsystems that the tick drives. The daemon wires them
// to the query layer, the cheater commands, the registry and the lists.
class TickServices {
 public:
  virtual ~TickServices() = default;
  // The reconnect probe, then the sync of what the database has not yet put on disk.
  virtual void ProbeDatabase() = 0;
  virtual void BlockAllCheaters() = 0;
  virtual size_t WorldCount() const = 0;
  virtual TickWorld World(size_t index) const = 0;
  virtual void SetWorldUsers(size_t index, int users) = 0;
  virtual int OnlineCount(int serverId) const = 0;  // -1: all worlds
  virtual void SendToServer(const Bytes& payload, size_t index) = 0;
  virtual void InsertUserCount(int serverId, int users, int maxUsers) = 0;
  virtual void LoadListFiles(bool quiet) = 0;
  virtual void LoadServers(bool quiet) = 0;
  virtual void CountPasswordForms() = 0;
};

// One tick: the due tasks in their fixed order, then the uptime panel. An
// unexpected failure ends the tick and is reported as "ThreadMessage".
void Timer(PeriodicTasks& tasks, TickServices& services, OperatorView& view, EventLog& log, uint64_t nowTick,
           uint64_t startTick);

}  // namespace korvex
