// The role's state machine.
#include "daemon/standby_role.h"

#include <fmt/format.h>

#include <algorithm>

namespace korvex {
namespace {

constexpr uint64_t kTickMs = 1000;
// The longest wait the role allows the loop when nothing else is due.
constexpr int kIdleWaitMs = 1000;

}  // namespace

StandbyRole::StandbyRole(const Clock& clock, const TSettings& settings, LockQuestions& lock, RoleActions& actions)
    : clock_(clock), settings_(settings), lock_(lock), actions_(actions) {}

uint64_t StandbyRole::IntervalMs() const {
  // Three chances at least to prove the lock within the fence.
  const uint64_t fence = static_cast<uint64_t>(std::max(settings_.StandbyFenceMs, 300));
  return std::min(kTickMs, fence / 3);
}

bool StandbyRole::ProofFresh(uint64_t now) const {
  return proven_ && now < proofAskedAt_ + static_cast<uint64_t>(std::max(settings_.StandbyFenceMs, 0));
}

int StandbyRole::WaitUntil(uint64_t now, uint64_t due) const {
  return due <= now ? 0 : static_cast<int>(std::min<uint64_t>(due - now, kIdleWaitMs));
}

int StandbyRole::Tick() {
  const uint64_t now = clock_.TickMs();
  if (role_ == ServiceRole::kStandby) {
    if (!asking_ && now >= nextQuestion_) Ask(releaseOwed_ ? LockQuestion::kRelease : LockQuestion::kTryAcquire);
    return WaitUntil(now, asking_ ? now + kIdleWaitMs : nextQuestion_);
  }
  if (!ProofFresh(now)) {
    ToStandby(ServingStop::kLockUnproven);
    return 0;
  }
  if (role_ == ServiceRole::kStarting && rebuilt_ && now >= servingAt_) {
    actions_.StartServing();
    Become(ServiceRole::kActive);
  } else if (role_ != ServiceRole::kStarting && !actions_.Serving()) {
    ToStandby(ServingStop::kListener);
    return 0;
  }
  if (role_ == ServiceRole::kDraining && (actions_.DialoguesInFlight() == 0 || now >= drainUntil_)) {
    ToStandby(ServingStop::kStepDown);
    return 0;
  }
  if (!asking_ && now >= nextQuestion_) Ask(LockQuestion::kHeld);
  uint64_t due = std::min(asking_ ? now + kIdleWaitMs : nextQuestion_,
                          proofAskedAt_ + static_cast<uint64_t>(settings_.StandbyFenceMs));
  if (role_ == ServiceRole::kStarting && rebuilt_) due = std::min(due, servingAt_);
  if (role_ == ServiceRole::kDraining) due = std::min(due, drainUntil_);
  return WaitUntil(now, due);
}

bool StandbyRole::Ask(LockQuestion question) {
  const uint64_t askedAt = clock_.TickMs();
  asking_ = true;
  nextQuestion_ = askedAt + IntervalMs();
  const bool taken = lock_.Ask(question, [this, askedAt](LockAnswer answer) {
    asking_ = false;
    Answered(answer, askedAt);
  });
  if (!taken) asking_ = false;
  return taken;
}

void StandbyRole::Answered(const LockAnswer& answer, uint64_t askedAt) {
  if (answer.failed && !troubled_) {
    troubled_ = true;
    actions_.Note("Standby: the lock's question failed: " + answer.error, true);
  } else if (!answer.failed && troubled_) {
    troubled_ = false;
    actions_.Note("Standby: the lock's questions are answered again", false);
  }
  switch (answer.question) {
    case LockQuestion::kTryAcquire:
      if (answer.yes && !answer.failed && role_ == ServiceRole::kStandby) Acquired(askedAt, answer.term);
      // Logged once while it goes on: a backend that is itself stopped ends only when it runs again.
      // Its lock goes with the session: asked again at once, the first time.
      if (answer.endedHolder && !endedHolder_) {
        actions_.Note("Standby: the holder's lease ran out by the database's clock; its lock session is ended", true);
        nextQuestion_ = clock_.TickMs();
      }
      endedHolder_ = answer.endedHolder;
      break;
    case LockQuestion::kHeld:
      // Late, for a role given up meanwhile: the session is let go anyway.
      if (role_ == ServiceRole::kStandby) break;
      if (answer.yes && !answer.failed) {
        proofAskedAt_ = std::max(proofAskedAt_, askedAt);
        proven_ = true;
        break;
      }
      ToStandby(ServingStop::kLockLost);
      break;
    case LockQuestion::kRelease:
      releaseOwed_ = false;
      actions_.Note("Standby: the lock's session is ended, the lock is let go", false);
      // The other daemon has its turn first.
      nextQuestion_ = clock_.TickMs() + static_cast<uint64_t>(settings_.StandbyFenceMs) + 2 * IntervalMs();
      break;
  }
}

void StandbyRole::Acquired(uint64_t askedAt, int64_t term) {
  actions_.BeginTerm(term);
  proofAskedAt_ = askedAt;
  proven_ = true;
  servingAt_ = clock_.TickMs() + static_cast<uint64_t>(settings_.StandbyFenceMs);
  rebuilt_ = false;
  const uint64_t round = ++rebuildRound_;
  Become(ServiceRole::kStarting);
  actions_.Rebuild([this, round] {
    if (round == rebuildRound_) rebuilt_ = true;
  });
}

void StandbyRole::ToStandby(ServingStop stop) {
  const bool served = role_ == ServiceRole::kActive || role_ == ServiceRole::kDraining;
  const int cut = served ? actions_.DialoguesInFlight() : 0;
  if (served) actions_.StopServing();
  actions_.EndTerm();
  releaseOwed_ = true;
  proven_ = false;
  ++rebuildRound_;
  nextQuestion_ = 0;
  if (stop == ServingStop::kStepDown) {
    actions_.Note(cut == 0 ? "Standby: stepped down, every dialogue in flight finished"
                           : fmt::format("Standby: stepped down after [standby] DrainSeconds, {} dialogue(s) cut", cut),
                  cut != 0);
  }
  Become(ServiceRole::kStandby, served ? std::optional<ServingStop>(stop) : std::nullopt);
}

void StandbyRole::Become(ServiceRole role, std::optional<ServingStop> stop) {
  role_ = role;
  actions_.RoleChanged(role, stop);
}

void StandbyRole::StepDown(const StepDownReply& reply) {
  if (role_ == ServiceRole::kDraining) return reply(false, "a step-down is under way\n");
  if (role_ != ServiceRole::kActive) {
    return reply(false, fmt::format("nothing to step down from: this daemon is {}\n", ServiceRoleLabel(role_)));
  }
  const int seconds = std::max(settings_.StandbyDrainSeconds, 0);
  drainUntil_ = clock_.TickMs() + static_cast<uint64_t>(seconds) * 1000u;
  const int inFlight = actions_.DialoguesInFlight();
  actions_.CloseClientPort();
  Become(ServiceRole::kDraining);
  reply(true, fmt::format("stepping down: the client port is closed; {} dialogue(s) in flight may finish within {} s, "
                          "then the ports close and the lock is let go (the role shows in `status`)\n",
                          inFlight, seconds));
}

}  // namespace korvex
