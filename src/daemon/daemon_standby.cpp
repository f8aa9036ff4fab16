// Standby mode's side in the daemon.
#include "daemon/daemon_standby.h"

#include <fmt/format.h>

#include <ctime>

#include "daemon/daemon.h"
#include "daemon/service_notify.h"
#include "daemon/standby_status.h"
#include "daemon/startup_steps.h"
#include "db/connection.h"
#include "db/write_behind.h"
#include "platform/local_zone.h"

namespace korvex {
namespace {

// A daemon that serves nothing has no timer tick; the watchdog hears from it this often.
constexpr uint64_t kWatchdogMs = 10'000;

}  // namespace

// Stop returns at once if Start never created a worker or Stop has already run, so the destructor
// can call it again.
DaemonStandby::~DaemonStandby() { Stop(); }

bool DaemonStandby::Start() {
  const TSettings& s = d_.settings;
  std::string why;
  std::unique_ptr<AdvisoryLock> lock =
      MakeStandbyLock(ResolveDbConnection(s, d_.programDir), s.StandbyLockName, s.StandbyFenceMs, why);
  // Without a lock, no worker or role is created and the caller gets false; Stop then does
  // nothing.
  if (!lock) {
    d_.log.WriteLog("Standby mode needs a PostgreSQL database: " + why, kLogError);
    return false;
  }
  TermClaim claim;
  claim.lockName = s.StandbyLockName;
  identity_ = DaemonIdentity();
  claim.holder = identity_;
  claim.fenceMs = s.StandbyFenceMs;
  claim.timeZone = LocalZoneFingerprint();
  claim.sessionPrefix = DaemonSessionPrefix(s.StandbyLockName);
  claim.ownSessions = DaemonSessionName(s);
  worker_ = std::make_unique<LockWorker>(std::move(lock), std::move(claim), d_.loop, d_.stats);
  // No write of this daemon's lands until it holds a term.
  d_.db.EndWriterTerm();
  role_ = std::make_unique<StandbyRole>(clock_, s, *worker_, *this);
  // Announced as standby before the READY notice, so the status line sent to systemd already shows
  // the role.
  RoleChanged(ServiceRole::kStandby, std::nullopt);
  d_.serviceManager->Notify("READY=1\nSTATUS=" + StatusPanelsLine(d_.view));
  // Counted from start-up, so the first watchdog notice comes about 10 s later unless the daemon
  // is serving.
  lastWatchdog_ = clock_.TickMs();
  d_.loop.SetTurnHook([this] { return Turn(); });
  // Wakes the loop so the new hook runs Turn without waiting for other work.
  d_.loop.Wake();
  return true;
}

void DaemonStandby::Stop() {
  if (!worker_ || stopped_) return;
  stopped_ = true;
  // The hook is removed first, so the role's Tick no longer runs while serving closes and the
  // worker stops.
  d_.loop.SetTurnHook({});
  if (d_.transport.Serving()) CloseServing();
  worker_->Stop();
}

void DaemonStandby::StepDown(const StandbyRole::StepDownReply& reply) {
  if (!role_) return reply(false, "standby mode is off ([standby] Enabled)\n");
  // Checked after role_, so a daemon without standby mode gets the "off" answer even while it is
  // closing.
  if (stopped_) return reply(false, "the daemon is closing\n");
  role_->StepDown(reply);
}

std::string DaemonStandby::StatusText() const {
  if (!role_) return "";
  return StandbyStatusText(role_->View(), d_.stats.lockQuestion.Read(),
                           d_.stats.lockQuestionFailures.load(std::memory_order_relaxed));
}

std::optional<StandbyView> DaemonStandby::View() const {
  if (!role_) return std::nullopt;
  return role_->View();
}

// Returns the wait the role's Tick asks for. While serving, the watchdog hears from the timer tick
// instead. Example: lastWatchdog_ 5000 and now 15000 give a notice, and lastWatchdog_ becomes
// 15000.
int DaemonStandby::Turn() {
  const int wait = role_->Tick();
  const uint64_t now = clock_.TickMs();
  if (!d_.transport.Serving() && now - lastWatchdog_ >= kWatchdogMs) {
    lastWatchdog_ = now;
    NotifyTick(d_);
  }
  return wait;
}

// Play keys, logged-in users and failed-login counts from the last serving period are dropped.
void DaemonStandby::ForgetServedState() {
  d_.authUsers.Clear();
  d_.authKeys.Clear();
  d_.antiBrute.Clear();
  d_.antiBruteIp.Clear();
}

void DaemonStandby::Rebuild(std::function<void()> done) {
  ForgetServedState();
  // `done` runs whether or not the rebuild succeeds; on failure the registry read before stays in
  // use.
  d_.worlds.RebuildServers([this, done = std::move(done)](bool rebuilt) {
    if (rebuilt) {
      d_.log.WriteLog(fmt::format("Standby: world-server registry read anew, {} world(s)", d_.worlds.GameServers.size()),
                      kLogNotice);
    } else {
      d_.log.WriteLog("Standby: the world-server registry could not be read anew; the one read before serves",
                      kLogError);
    }
    done();
  });
}

void DaemonStandby::StartServing() {
  // The start-up "Block all" a standby left out, now within this daemon's term.
  if (d_.tasks.autoBlock.Running) RunBlockAll(d_);
  StartListener(d_);
}

void DaemonStandby::BeginTerm(int64_t term) {
  d_.stats.standbyTerm.store(term, std::memory_order_relaxed);
  // Writes go through under a fence derived from the lock name and this term.
  d_.db.BeginWriterTerm(FenceForTerm(d_.settings.StandbyLockName, term));
  d_.log.WriteLog(fmt::format("Standby: term {} begins; writes of earlier terms are refused by the database", term),
                  kLogNotice);
}

void DaemonStandby::EndTerm() {
  d_.db.EndWriterTerm();
  // Term 0 in the stats means no writer term is held.
  d_.stats.standbyTerm.store(0, std::memory_order_relaxed);
}

void DaemonStandby::CloseServing() {
  // The handing-over flag is raised only while the transport stops serving, and is lowered right
  // after.
  d_.world.SetHandingOver(true);
  d_.transport.StopServing();
  d_.world.SetHandingOver(false);
}

void DaemonStandby::StopServing() {
  CloseServing();
  ForgetServedState();
}

void DaemonStandby::CloseClientPort() { d_.transport.CloseClientPort(); }

bool DaemonStandby::Serving() const { return d_.transport.Serving(); }

// The number of clients connected, not the number of open login dialogues.
int DaemonStandby::DialoguesInFlight() const { return d_.transport.ClientsConnected(); }

void DaemonStandby::RoleChanged(ServiceRole role, std::optional<ServingStop> stop) {
  d_.stats.role.store(role, std::memory_order_relaxed);
  // Each move to kActive counts one takeover.
  if (role == ServiceRole::kActive) ServiceStats::Add(d_.stats.takeovers);
  if (stop) d_.stats.CountServingStop(*stop);
  d_.view.SetStatus(StatusPanel::Role, fmt::format("Role: {}", ServiceRoleLabel(role)));
  const TSettings& s = d_.settings;
  switch (role) {
    case ServiceRole::kStarting:
      // Before the role exists, the fence falls back to the configured StandbyFenceMs.
      d_.log.WriteLog(fmt::format("Standby: the lock is taken; serving in {} ms, once a former active has stopped",
                                  role_ ? role_->FenceMs() : s.StandbyFenceMs),
                      kLogNotice);
      break;
    case ServiceRole::kActive:
      d_.log.WriteLog("Standby: active, opening both ports", kLogNotice);
      break;
    case ServiceRole::kDraining:
      d_.log.WriteLog(fmt::format("Standby: stepping down; the client port is closed, {} dialogue(s) in flight may "
                                  "finish within {} s",
                                  DialoguesInFlight(), s.StandbyDrainSeconds),
                      kLogNotice);
      break;
    case ServiceRole::kStandby:
      if (stop) {
        // The lock itself goes only when its session ends: that is logged when it does.
        d_.log.WriteLog(fmt::format("Standby: serving stopped ({}); every connection and both ports are closed, "
                                    "nothing queued is written",
                                    ServingStopLabel(*stop)),
                        *stop == ServingStop::kStepDown ? kLogNotice : kLogError);
      } else {
        const AdvisoryLockKey key = LockKeyFor(s.StandbyLockName);
        d_.log.WriteLog(fmt::format("Standby: waiting for the lock '{}' (key {}/{}); the ports stay closed until it "
                                    "is taken",
                                    s.StandbyLockName, key.space, key.id),
                        kLogNotice);
      }
      break;
    case ServiceRole::kCount:
      break;
  }
  // Runs on every role change, after the Role panel and the log have been updated.
  NotifyStatus(d_);
}

void DaemonStandby::Note(const std::string& text, bool trouble) {
  d_.log.WriteLog(text, trouble ? kLogError : kLogNotice);
}

}  // namespace korvex
