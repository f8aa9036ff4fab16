// The role's state machine.
#include "daemon/standby_role.h"

#include <fmt/format.h>

#include <algorithm>

namespace korvex {
namespace {

// The ceiling on the question interval. With a 6000 ms fence, fence / 3 is 2000, so IntervalMs
// still returns 1000.
constexpr uint64_t kTickMs = 1000;
// The longest wait the role allows the loop when nothing else is due.
constexpr int kIdleWaitMs = 1000;
// Beyond the moment the holder's lease runs out by the server's clock, when
// the standby asks again.
constexpr uint64_t kLeaseSlackMs = 5;

}  // namespace

// Only references are kept, so the clock, settings, lock questions and actions must outlive the
// role.
StandbyRole::StandbyRole(const Clock& clock, const TSettings& settings, LockQuestions& lock, RoleActions& actions)
    : clock_(clock), settings_(settings), lock_(lock), actions_(actions) {}

uint64_t StandbyRole::IntervalMs() const {
  // Three chances at least to prove the lock within the fence.
  const uint64_t fence = static_cast<uint64_t>(std::max(FenceMs(), 300));
  // The fence is raised to 300 ms before the division, so the interval is never under 100 ms. A
  // fence of 0 or 200 ms still gives 100.
  return std::min(kTickMs, fence / 3);
}

// Before any term is taken, pairFenceMs_ is 0 and the setting alone counts. With a setting of 2000
// and a stored 3000, the fence is 3000. A negative value never comes out.
int StandbyRole::FenceMs() const { return std::max({settings_.StandbyFenceMs, pairFenceMs_, 0}); }

StandbyRole::Instant StandbyRole::Read() const { return {clock_.TickMs(), clock_.WallMs()}; }

uint64_t StandbyRole::Since(const Instant& then) const {
  const Instant now = Read();
  // Unsigned, so a tick that has not moved gives 0.
  const uint64_t ticks = now.tick - then.tick;
  // The wall clock counts only forward. Set back, it adds nothing and the tick decides.
  const uint64_t wall = now.wallMs > then.wallMs ? static_cast<uint64_t>(now.wallMs - then.wallMs) : 0;
  // A paused machine whose tick moved 10 ms while its wall clock jumped 5000 ms reads as 5000 ms
  // passed.
  return std::max(ticks, wall);
}

bool StandbyRole::WithinFence(const Instant& askedAt) const {
  // The comparison is strict: a question exactly one fence old no longer proves anything.
  return Since(askedAt) < static_cast<uint64_t>(FenceMs());
}

uint64_t StandbyRole::ProofLeftMs() const {
  if (!proven_) return 0;
  const uint64_t age = Since(proofAskedAt_);
  const uint64_t fence = static_cast<uint64_t>(FenceMs());
  // With a 3000 ms fence, a proof 2800 ms old has 200 ms left; at 3000 ms or more it has 0, which
  // Tick treats as stale.
  return age < fence ? fence - age : 0;
}

int StandbyRole::WaitUntil(uint64_t now, uint64_t due) const {
  // Capped at kIdleWaitMs, which also keeps the cast to int in range; a due tick already passed
  // gives 0.
  return due <= now ? 0 : static_cast<int>(std::min<uint64_t>(due - now, kIdleWaitMs));
}

int StandbyRole::Tick() {
  const uint64_t now = clock_.TickMs();
  if (role_ == ServiceRole::kStandby) {
    // Only one question is out at a time, and none before nextQuestion_.
    if (!asking_ && now >= nextQuestion_) {
      // A recheck that found no proof by recheckUntil_ gives up; the release it owes is asked on
      // this same turn.
      if (rechecking_ && now >= recheckUntil_) {
        rechecking_ = false;
        releaseOwed_ = true;
        actions_.Note(fmt::format("Standby: no fresh proof within the fence that term {} is still this daemon's; the "
                                  "lock is let go",
                                  term_),
                      true);
      }
      // The order matters: a recheck asks whether the term is held, an owed release ends the
      // session, and only then does the standby try to acquire.
      Ask(rechecking_ ? LockQuestion::kHeld : releaseOwed_ ? LockQuestion::kRelease : LockQuestion::kTryAcquire);
    }
    // While a question is out, the loop waits at most the idle wait; the answer arrives through
    // the callback.
    return WaitUntil(now, asking_ ? now + kIdleWaitMs : nextQuestion_);
  }
  const uint64_t proofLeft = ProofLeftMs();
  // Checked first for a starting, active or draining role, so a stale proof never lets ports open
  // or stay open.
  if (proofLeft == 0) {
    // Only a daemon that served asks again: one still waiting out the fence
    // has nothing to resume.
    ToStandby(ServingStop::kLockUnproven, role_ == ServiceRole::kActive);
    return 0;
  }
  // A starting daemon serves only once both its rebuild has reported back and the fence counted
  // from the acquisition has passed.
  if (role_ == ServiceRole::kStarting && rebuilt_ && now >= servingAt_) {
    actions_.StartServing();
    Become(ServiceRole::kActive);
  } else if (role_ != ServiceRole::kStarting && !actions_.Serving()) {
    ToStandby(ServingStop::kListener);
    return 0;
  }
  // Draining ends on whichever comes first: no dialogue left in flight, or the DrainSeconds
  // deadline.
  if (role_ == ServiceRole::kDraining && (actions_.DialoguesInFlight() == 0 || now >= drainUntil_)) {
    ToStandby(ServingStop::kStepDown);
    return 0;
  }
  // While the term is held, it is proven again about once per interval.
  if (!asking_ && now >= nextQuestion_) Ask(LockQuestion::kHeld);
  // The earliest of the next question and the moment the proof goes stale. Next question in 700 ms
  // and proof left 300 ms gives a wait of 300.
  uint64_t due = std::min(asking_ ? now + kIdleWaitMs : nextQuestion_, now + proofLeft);
  if (role_ == ServiceRole::kStarting && rebuilt_) due = std::min(due, servingAt_);
  if (role_ == ServiceRole::kDraining) due = std::min(due, drainUntil_);
  return WaitUntil(now, due);
}

bool StandbyRole::Ask(LockQuestion question) {
  const Instant askedAt = Read();
  asking_ = true;
  // The interval is counted from when the question is sent, not from its answer.
  nextQuestion_ = askedAt.tick + IntervalMs();
  // askedAt travels with the callback, so a proof's age is counted from the send. asking_ is
  // cleared before the answer is handled, so the next Tick may ask again.
  const bool taken = lock_.Ask(question, [this, askedAt](LockAnswer answer) {
    asking_ = false;
    Answered(answer, askedAt);
  });
  // A refused question is simply tried again on a later Tick, once nextQuestion_ is reached.
  if (!taken) asking_ = false;
  return taken;
}

void StandbyRole::Answered(const LockAnswer& answer, const Instant& askedAt) {
  // Failures are logged once per run: the first failure notes trouble, the first success after it
  // notes recovery, and repeated failures stay silent.
  if (answer.failed && !troubled_) {
    troubled_ = true;
    actions_.Note("Standby: the lock's question failed: " + answer.error, true);
  } else if (!answer.failed && troubled_) {
    troubled_ = false;
    actions_.Note("Standby: the lock's questions are answered again", false);
  }
  switch (answer.question) {
    case LockQuestion::kTryAcquire:
      // Logged once while it goes on: a backend that is itself stopped ends only when it runs again.
      if (answer.endedHolder && !endedHolder_) {
        actions_.Note("Standby: the holder's lease ran out by the database's clock; its lock session is ended", true);
      }
      // A yes counts as an acquisition only while standby and not rechecking. Any other answer
      // that did not fail just updates what the standby saw.
      if (answer.yes && !answer.failed && role_ == ServiceRole::kStandby && !rechecking_) {
        Acquired(answer, askedAt);
      } else if (!answer.failed) {
        Standing(answer);
      }
      // Updated after the checks above, so both the note and Standing's immediate re-ask happen
      // only on the first answer of a run.
      endedHolder_ = answer.endedHolder;
      break;
    case LockQuestion::kHeld:
      if (rechecking_) {
        Rechecked(answer, askedAt);
        break;
      }
      // Late, for a role given up meanwhile: the session is let go anyway.
      if (role_ == ServiceRole::kStandby) break;
      if (answer.yes && !answer.failed) {
        // A proof never moves back to an earlier send time.
        if (askedAt.tick >= proofAskedAt_.tick) proofAskedAt_ = askedAt;
        proven_ = true;
        lockHeld_ = answer.lockHeld;
        break;
      }
      // A failed question stops the serving too, and the lock is owed a release, since no recheck
      // is asked for here.
      ToStandby(ServingStop::kLockLost);
      break;
    case LockQuestion::kRelease:
      releaseOwed_ = false;
      actions_.Note("Standby: the lock's session is ended, the lock is let go", false);
      // The other daemon has its turn first.
      nextQuestion_ = clock_.TickMs() + static_cast<uint64_t>(FenceMs()) + 2 * IntervalMs();
      break;
  }
}

void StandbyRole::Standing(const LockAnswer& answer) {
  seenTerm_ = answer.seenTerm;
  seenHolder_ = answer.holder;
  leaseAgeMs_ = answer.leaseAgeMs;
  // The zone note is written only when the reported zone changes, so a steady mismatch is logged
  // once.
  if (!answer.zoneDiffers.empty() && answer.zoneDiffers != zoneDiffers_) {
    actions_.Note(fmt::format("Standby: this host's time zone ({}) differs from the one the pair's records are "
                              "written in ({}, stored with term {}); this daemon does not serve until they agree",
                              answer.localZone, answer.zoneDiffers, answer.seenTerm),
                  true);
  } else if (answer.zoneDiffers.empty() && !zoneDiffers_.empty()) {
    actions_.Note("Standby: the time zones of the pair agree now", false);
  }
  zoneDiffers_ = answer.zoneDiffers;
  const uint64_t now = clock_.TickMs();
  if (answer.leftLock) {
    // The holder, which took its term without the lock, has its turn at it first.
    nextQuestion_ = now + static_cast<uint64_t>(FenceMs()) + 2 * IntervalMs();
  } else if (answer.endedHolder && !endedHolder_) {
    // Its lock goes with the session: asked again at once, the first time.
    nextQuestion_ = now;
  } else if (answer.leaseAgeMs >= 0 && answer.leaseLeftMs > 0 &&
             static_cast<uint64_t>(answer.leaseLeftMs) < IntervalMs()) {
    // Asked again just as the holder's lease runs out, not up to an interval later.
    nextQuestion_ = std::min(nextQuestion_, now + static_cast<uint64_t>(answer.leaseLeftMs) + kLeaseSlackMs);
  }
}

void StandbyRole::Acquired(const LockAnswer& answer, const Instant& askedAt) {
  // The standby's picture of another holder is cleared, since the term is now this daemon's.
  zoneDiffers_.clear();
  seenTerm_ = 0;
  seenHolder_.clear();
  leaseAgeMs_ = -1;
  // Only a note: pairFenceMs_ takes the stored value either way, and FenceMs keeps the larger of
  // it and the setting.
  if (answer.fenceMs > settings_.StandbyFenceMs) {
    actions_.Note(fmt::format("Standby: the pair's FenceMs stored with the term is {} ms, above this daemon's {} ms; "
                              "this daemon keeps {} ms",
                              answer.fenceMs, settings_.StandbyFenceMs, answer.fenceMs),
                  false);
  }
  pairFenceMs_ = answer.fenceMs;
  if (answer.byTerm) {
    actions_.Note(fmt::format("Standby: the holder's lock session did not end (its backend does not answer); term {} "
                              "is taken without the lock, which follows once that session ends",
                              answer.term),
                  true);
  }
  term_ = answer.term;
  // The lock is held only if the term came with it. Later proofs update this.
  lockHeld_ = !answer.byTerm;
  actions_.BeginTerm(term_);
  proofAskedAt_ = askedAt;
  proven_ = true;
  // The fence before serving counts from the answer's arrival, so it runs past the moment the
  // previous holder was last proven.
  servingAt_ = clock_.TickMs() + static_cast<uint64_t>(FenceMs());
  rebuilt_ = false;
  // ToStandby also bumps rebuildRound_. A rebuild that finishes after its term ended therefore
  // leaves rebuilt_ unset.
  const uint64_t round = ++rebuildRound_;
  Become(ServiceRole::kStarting);
  actions_.Rebuild([this, round] {
    if (round == rebuildRound_) rebuilt_ = true;
  });
}

void StandbyRole::Rechecked(const LockAnswer& answer, const Instant& askedAt) {
  const uint64_t now = clock_.TickMs();
  // Resumes at once, without the fence a takeover waits: the term has not changed, so nobody took
  // over.
  if (answer.yes && !answer.failed && WithinFence(askedAt)) {
    // Still this daemon's term, proven by a question sent within the fence.
    rechecking_ = false;
    proofAskedAt_ = askedAt;
    proven_ = true;
    lockHeld_ = answer.lockHeld;
    actions_.BeginTerm(term_);
    actions_.Note(fmt::format("Standby: term {} is still this daemon's, nobody took over; serving again", term_),
                  false);
    actions_.StartServing();
    Become(ServiceRole::kActive);
    return;
  }
  // The yes is too old to prove anything. The question is asked again at once; recheckUntil_ still
  // bounds how long this goes on.
  if (answer.yes && !answer.failed) {
    nextQuestion_ = now;  // an old question's answer: a fresh one is asked
    return;
  }
  // A no or a failure ends the recheck, and the release is asked on the next Tick. Failures are
  // already logged through troubled_.
  rechecking_ = false;
  releaseOwed_ = true;
  nextQuestion_ = 0;
  if (!answer.failed) {
    actions_.Note(fmt::format("Standby: term {} is no longer this daemon's; another daemon took over", term_), false);
  }
}

void StandbyRole::ToStandby(ServingStop stop, bool recheck) {
  const bool served = role_ == ServiceRole::kActive || role_ == ServiceRole::kDraining;
  // Read before StopServing closes the connections, so the step-down note can count the dialogues
  // cut.
  const int cut = served ? actions_.DialoguesInFlight() : 0;
  if (served) actions_.StopServing();
  actions_.EndTerm();
  // Either the release is owed or the recheck runs, never both.
  releaseOwed_ = !recheck;
  rechecking_ = recheck;
  recheckUntil_ = clock_.TickMs() + static_cast<uint64_t>(FenceMs());
  proven_ = false;
  // Any rebuild still running no longer marks this role rebuilt.
  ++rebuildRound_;
  // The next Tick asks at once, whether that is a recheck or a release.
  nextQuestion_ = 0;
  if (stop == ServingStop::kStepDown) {
    actions_.Note(cut == 0 ? "Standby: stepped down, every dialogue in flight finished"
                           : fmt::format("Standby: stepped down after [standby] DrainSeconds, {} dialogue(s) cut", cut),
                  cut != 0);
  }
  // A stop reason is passed only when the daemon actually served; a starting daemon reports none.
  Become(ServiceRole::kStandby, served ? std::optional<ServingStop>(stop) : std::nullopt);
  if (recheck) {
    actions_.Note(fmt::format("Standby: no proof within the fence that term {} is still this daemon's; asking the "
                              "database again before letting go of the lock",
                              term_),
                  true);
  }
}

StandbyView StandbyRole::View() const {
  StandbyView view;
  view.role = role_;
  view.fenceMs = FenceMs();
  view.rechecking = rechecking_;
  view.zoneDiffers = zoneDiffers_;
  // The role's own term is shown while it holds one or is rechecking; otherwise the view shows
  // what the last try saw of another holder.
  if (role_ != ServiceRole::kStandby || rechecking_) {
    view.term = term_;
    view.lockHeld = lockHeld_;
    // Without a proof, proofAgeMs stays at -1.
    if (proven_) view.proofAgeMs = static_cast<int64_t>(Since(proofAskedAt_));
  } else {
    view.term = seenTerm_;
    view.holder = seenHolder_;
    view.leaseAgeMs = leaseAgeMs_;
  }
  return view;
}

void StandbyRole::Become(ServiceRole role, std::optional<ServingStop> stop) {
  // Every role change goes through here, so RoleChanged sees each one.
  role_ = role;
  actions_.RoleChanged(role, stop);
}

void StandbyRole::StepDown(const StepDownReply& reply) {
  if (role_ == ServiceRole::kDraining) return reply(false, "a step-down is under way\n");
  if (role_ != ServiceRole::kActive) {
    return reply(false, fmt::format("nothing to step down from: this daemon is {}\n", ServiceRoleLabel(role_)));
  }
  // A negative DrainSeconds counts as 0, and the next Tick then ends the drain at once.
  const int seconds = std::max(settings_.StandbyDrainSeconds, 0);
  drainUntil_ = clock_.TickMs() + static_cast<uint64_t>(seconds) * 1000u;
  // Counted before the client port closes, for the reply.
  const int inFlight = actions_.DialoguesInFlight();
  actions_.CloseClientPort();
  Become(ServiceRole::kDraining);
  reply(true, fmt::format("stepping down: the client port is closed; {} dialogue(s) in flight may finish within {} s, "
                          "then the ports close and the lock is let go (the role shows in `status`)\n",
                          inFlight, seconds));
}

}  // namespace korvex
