// Standby mode in the daemon ([standby] Enabled): the role, the worker that
// asks the lock's questions, and what the role does to the daemon: the ports
// opened and closed, what lives in memory rebuilt on taking over, and the
// role shown in the log, the status bar, the metrics and to systemd. Main
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemon/lock_worker.h"
#include "daemon/standby_role.h"
#include "platform/boot_clock.h"

namespace korvex {

struct Daemon;

class DaemonStandby final : public RoleActions {
 public:
  explicit DaemonStandby(Daemon& d) : d_(d) {}
  ~DaemonStandby() override;
  DaemonStandby(const DaemonStandby&) = delete;
  DaemonStandby& operator=(const DaemonStandby&) = delete;

  // Start-up's last step in standby mode, in place of opening the ports:
  // the daemon waits for the lock from the main loop's next turn. False
  // (logged) when its database cannot hold the lock.
  bool Start();
  // At exit, once the loop has stopped: the ports close, then the lock is let go.
  void Stop();
  bool Enabled() const { return role_ != nullptr; }
  // The standby lines of `ctl status`; empty with standby mode off.
  std::string StatusText() const;
  // For the metrics; none with standby mode off.
  std::optional<StandbyView> View() const;
  // This daemon as the term's holder is named in the database.
  const std::string& Identity() const { return identity_; }
  // korvexctl ctl step-down.
  void StepDown(const StandbyRole::StepDownReply& reply);

  void Rebuild(std::function<void()> done) override;
  void BeginTerm(int64_t term) override;
  void EndTerm() override;
  void StartServing() override;
  void StopServing() override;
  void CloseClientPort() override;
  bool Serving() const override;
  int DialoguesInFlight() const override;
  void RoleChanged(ServiceRole role, std::optional<ServingStop> stop) override;
  void Note(const std::string& text, bool trouble) override;

 private:
  int Turn();
  // Nobody is online by this daemon's account once it serves no more, or anew.
  void ForgetServedState();
  // Closes both ports and every connection. The world servers go on to the
  // other daemon with their players: no logout is recorded for them.
  void CloseServing();

  Daemon& d_;
  // The role's spans hold against the other daemon's, across a suspend too.
  BootClock clock_;
  std::unique_ptr<LockWorker> worker_;
  std::unique_ptr<StandbyRole> role_;
  std::string identity_;
  uint64_t lastWatchdog_ = 0;
  bool stopped_ = false;
};

}  // namespace korvex
